#include "flow/reset_to_latest.hpp"

#include "core/log.hpp"
#include "flow/latest_tag.hpp"
#include "flow/reinstall.hpp"

namespace zelto::flow {

Result<lineage::PackageLineage> reset_to_latest(lineage::PackageLineage lineage, std::filesystem::path working_dir,
                                                Namespace ns, const manifest::Table& manifest,
                                                const std::filesystem::path& root, storage::LocalStorage& storage,
                                                const remote::S3Remote& remote, const lineage::PackageLineageIo& io,
                                                std::vector<std::string>* notes) {
  log::info(kResetToLatestTarget, "⏳ Starting reset to latest for package {}", ns.to_string());
  log::debug(kResetToLatestTarget, "⏳ Resolving latest manifest hash for {}", lineage.remote.display_short());
  const uri::ManifestUri latest = ZELTO_TRY(resolve_latest_revision(remote, lineage.remote));
  log::debug(kResetToLatestTarget, "✔️ Latest hash resolved: {}", latest.hash);

  // Only `remote` decides; the stored hashes may lag behind it. A pending commit is never "at
  // latest": the reset exists to erase it, and a kept commit would be pushed over the newer latest.
  if (latest.hash == lineage.remote.hash && !lineage.commit) {
    log::info(kResetToLatestTarget, "✔️ Package is already at latest version");
    const lineage::PackageLineage began = lineage;
    return lineage::write_package_lineage_from(storage, io, began, std::move(lineage), "reset");
  }

  lineage = ZELTO_TRY(swap_to_revision(SwapRequest{SwapFlow::Reset, kResetToLatestTarget, latest, nullptr, notes}, std::move(lineage),
                                        working_dir, manifest, io, root, storage, remote));
  log::info(kResetToLatestTarget, "✔️ Successfully reset package to latest version");
  return lineage;
}

}  // namespace zelto::flow

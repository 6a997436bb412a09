/*
 * Checks that a package is clean and level with its remote. It then resolves the remote `latest`
 * tag once and hands that revision to swap_to_revision, which swaps the files and writes the
 * lineage. The four refusals run in a fixed order, and each logs and fails before any remote read.
 */
#include "flow/pull.hpp"

#include "core/log.hpp"
#include "flow/latest_tag.hpp"
#include "flow/reinstall.hpp"

namespace zelto::flow {
namespace {

// Logs the emoji line for the user and returns the plain text as a Package error.
Error refuse(std::string_view line, std::string_view text) {
  log::error(kPullTarget, "{}", line);
  return Error::text(ErrorKind::Package, std::string(text));
}

}  // namespace

Result<lineage::PackageLineage> pull(lineage::PackageLineage lineage, InstalledPackageStatus status,
                                     std::filesystem::path working_dir, Namespace ns,
                                     const manifest::Table& manifest, const std::filesystem::path& root,
                                     storage::LocalStorage& storage, const remote::S3Remote& remote,
                                     const lineage::PackageLineageIo& io, std::vector<std::string>* notes) {
  log::info(kPullTarget, "⏳ Starting pull for package {}", ns.to_string());
  if (!status.changes.empty()) {
    return fail(refuse("❌ Found pending changes, cannot pull", "package has pending changes"));
  }
  if (lineage.commit) return fail(refuse("❌ Found pending commits, cannot pull", "package has pending commits"));
  // A remote hash that differs from the base means the lineage has diverged.
  if (lineage.remote.hash != lineage.base_hash) {
    return fail(refuse("❌ Package has diverged from remote", "package has diverged"));
  }
  // latest_hash comes from the last status run; if it equals the base, there is nothing to pull.
  if (lineage.base_hash == lineage.latest_hash) {
    return fail(refuse("❌ Package is already up-to-date", "package is already up-to-date"));
  }

  // The one revision this pull installs: what the tag names now, read once.
  log::debug(kPullTarget, "⏳ Resolving latest manifest");
  // The tag may name a newer hash than the lineage's latest_hash. From here on, this target is the
  // one the pull uses.
  const uri::ManifestUri target = ZELTO_TRY(resolve_latest_revision(remote, lineage.remote));
  log::debug(kPullTarget, "✔️ Latest manifest resolved: {}", target.display_short());

  // The lineage is moved in and replaced by the one swap_to_revision returns. The status's `seen`
  // state goes along by pointer.
  lineage = ZELTO_TRY(swap_to_revision(SwapRequest{SwapFlow::Pull, kPullTarget, target, &status.seen, notes}, std::move(lineage),
                                        working_dir, manifest, io, root, storage, remote));
  log::info(kPullTarget, "✔️ Successfully pulled and updated package");
  return lineage;
}

}  // namespace zelto::flow

#include "flow/reset_to_latest.hpp"

#include "core/log.hpp"
#include "flow/browse.hpp"
#include "flow/latest_tag.hpp"
#include "flow/reinstall.hpp"
#include "flow/uninstall_paths.hpp"
#include "paths/paths.hpp"

namespace zelto::flow {
namespace {
constexpr std::string_view kTarget = kResetToLatestTarget;
}  // namespace

std::vector<manifest::LogicalPath> installed_paths(const lineage::PackageLineage& lineage) {
  std::vector<manifest::LogicalPath> out;
  out.reserve(lineage.paths.size());
  for (const auto& [path, state] : lineage.paths) out.push_back(path);
  return out;
}

Result<lineage::PackageLineage> reset_to_latest(lineage::PackageLineage lineage, std::filesystem::path working_dir,
                                                Namespace ns, const manifest::Table& manifest,
                                                const std::filesystem::path& root, storage::LocalStorage& storage,
                                                const remote::S3Remote& remote) {
  log::info(kTarget, "⏳ Starting reset to latest for package {}", ns.to_string());
  log::debug(kTarget, "⏳ Resolving latest manifest hash for {}", lineage.remote.display_short());
  const uri::ManifestUri latest = ZELTO_TRY(resolve_latest_revision(remote, lineage.remote));
  log::debug(kTarget, "✔️ Latest hash resolved: {}", latest.hash);

  // Only `remote` decides; the stored hashes may lag behind it.
  if (latest.hash == lineage.remote.hash) {
    log::info(kTarget, "✔️ Package is already at latest version");
    return lineage;
  }

  const std::vector<manifest::LogicalPath> collected = installed_paths(lineage);
  log::debug(kTarget, "⏳ Uninstalling {} paths", collected.size());
  lineage = ZELTO_TRY(uninstall_paths(std::move(lineage), working_dir, collected, storage));

  log::debug(kTarget, "⏳ Updating lineage hashes");
  lineage.latest_hash = latest.hash;
  lineage.base_hash = latest.hash;
  log::debug(kTarget, "✔️ Updated lineage to latest hash: {}", latest.hash);

  log::debug(kTarget, "⏳ Caching remote manifest");
  const manifest::Table latest_manifest = ZELTO_TRY(browse(root, storage, remote, latest));

  log::debug(kTarget, "⏳ Installing cached manifest");
  uri::ManifestUri installed = latest;
  installed.namespace_ = ns;
  ZELTO_TRY_VOID(paths::install_cached_manifest(storage, root, installed));
  lineage.remote = latest;
  log::debug(kTarget, "✔️ Manifest installed successfully");

  // A kept commit is still the current revision: its files come back from its own manifest.
  const manifest::Table& reinstall_manifest = lineage.commit ? manifest : latest_manifest;
  lineage = ZELTO_TRY(reinstall_listed_paths(std::move(lineage), std::move(working_dir), std::move(ns),
                                              reinstall_manifest, root, storage, remote, collected, kTarget,
                                              {log::Level::Debug, "ℹ️ "}));
  log::info(kTarget, "✔️ Successfully reset package to latest version");
  return lineage;
}

}  // namespace zelto::flow

#include "flow/reinstall.hpp"

#include "flow/browse.hpp"
#include "flow/install_paths.hpp"
#include "flow/uninstall_paths.hpp"
#include "paths/paths.hpp"

namespace zelto::flow {

std::vector<manifest::LogicalPath> installed_paths(const lineage::PackageLineage& lineage) {
  std::vector<manifest::LogicalPath> out;
  out.reserve(lineage.paths.size());
  for (const auto& [path, state] : lineage.paths) out.push_back(path);
  return out;
}

Result<LeftRevision> leave_installed_revision(lineage::PackageLineage lineage, const std::filesystem::path& working_dir,
                                              const uri::ManifestUri& target, storage::LocalStorage& storage,
                                              std::string_view log_target) {
  std::vector<manifest::LogicalPath> collected = installed_paths(lineage);
  log::debug(log_target, "⏳ Uninstalling {} paths", collected.size());
  lineage = ZELTO_TRY(uninstall_paths(std::move(lineage), working_dir, collected, storage));

  log::debug(log_target, "⏳ Updating lineage hashes");
  lineage.remote = target;
  lineage.base_hash = target.hash;
  lineage.latest_hash = target.hash;
  return LeftRevision{std::move(lineage), std::move(collected)};
}

Result<manifest::Table> install_revision_manifest(const uri::ManifestUri& target, const Namespace& ns,
                                                  const std::filesystem::path& root,
                                                  storage::LocalStorage& storage,
                                                  const remote::S3Remote& remote, std::string_view log_target) {
  log::debug(log_target, "⏳ Caching remote manifest");
  manifest::Table table = ZELTO_TRY(browse(root, storage, remote, target));

  log::debug(log_target, "⏳ Installing cached manifest");
  uri::ManifestUri installed = target;
  installed.namespace_ = ns;
  ZELTO_TRY_VOID(paths::install_cached_manifest(storage, root, installed));
  return table;
}

Result<lineage::PackageLineage> reinstall_listed_paths(lineage::PackageLineage lineage, std::filesystem::path working_dir,
                                                       Namespace ns, const manifest::Table& manifest,
                                                       const std::filesystem::path& root,
                                                       storage::LocalStorage& storage,
                                                       const remote::S3Remote& remote,
                                                       const std::vector<manifest::LogicalPath>& installed,
                                                       std::string_view target, MissingPathReport missing) {
  log::debug(target, "⏳ Checking which paths to reinstall");
  std::vector<manifest::LogicalPath> reinstall;
  for (const auto& path : installed) {
    if (manifest.contains_record(path)) {
      log::debug(target, "✔️ Will reinstall path: {}", path.display());
      reinstall.push_back(path);
    } else if (log::enabled(missing.level)) {
      log::event(missing.level, target, fmt::format("{}Path no longer exists in manifest: {}", missing.mark, path.display()));
    }
  }
  log::info(target, "⏳ Reinstalling {} paths", reinstall.size());
  return install_paths(std::move(lineage), std::move(working_dir), std::move(ns), manifest, root, storage, remote,
                       reinstall);
}

}  // namespace zelto::flow

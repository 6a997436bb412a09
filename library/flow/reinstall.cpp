#include "flow/reinstall.hpp"

#include "flow/install_paths.hpp"

namespace zelto::flow {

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

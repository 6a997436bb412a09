/*
 * Removes the listed logical paths from a package lineage and deletes each file from the working
 * folder, then hands the lineage back for the caller to store.
 */
#include "flow/uninstall_paths.hpp"

#include <cerrno>

#include "core/log.hpp"
#include "flow/safe_logical_path.hpp"
#include "manifest/workflow.hpp"

namespace zelto::flow {

Result<lineage::PackageLineage> uninstall_paths(lineage::PackageLineage lineage, std::filesystem::path working_dir,
                                                const std::vector<manifest::LogicalPath>& logical_paths,
                                                storage::LocalStorage& storage) {
  constexpr std::string_view kTarget = kUninstallPathsTarget;
  log::info(kTarget, "⏳ Uninstalling {} paths", logical_paths.size());
  // Every path is checked before the first file goes, so a refused list removes nothing.
  for (const auto& path : logical_paths) ZELTO_TRY(working_file_path(storage, working_dir, path, ErrorKind::Uninstall));

  for (const auto& path : logical_paths) {
    log::debug(kTarget, "⏳ Processing path: {}", path.display());
    log::debug(kTarget, "⏳ Removing path from lineage");
    // A path that is missing from the lineage fails the call midway, after the earlier paths'
    // files were already deleted.
    if (lineage.paths.erase(path) == 0) return fail(manifest::uninstall_path_missing_error(path));
    log::debug(kTarget, "✔️ Path removed from lineage");

    // The path is resolved again because the first pass only checked it and kept nothing.
    const auto file = ZELTO_TRY(working_file_path(storage, working_dir, path, ErrorKind::Uninstall));
    log::debug(kTarget, "⏳ Removing file from {}", file.string());
    auto removed = storage.remove_file(file);
    if (removed) {
      log::debug(kTarget, "✔️ File removed successfully");
    } else if (removed.error().os_error() == ENOENT) {
      log::error(kTarget, "❌ Failed to remove: {}", removed.error().message());
    } else {
      // Any other removal error aborts, and the lineage is not returned.
      return fail(std::move(removed).error());
    }
  }
  log::info(kTarget, "✔️ Successfully uninstalled {} paths", logical_paths.size());
  return lineage;
}

}  // namespace zelto::flow

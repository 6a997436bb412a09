#pragma once
// Uninstall paths: chosen files leave the lineage's paths and the working folder. The installed
// manifest, the object store and folders left empty stay. A path that is not a safe relative path
// (flow/safe_logical_path.hpp) is refused before anything is removed.
#include <filesystem>
#include <vector>

#include "core/result.hpp"
#include "storage/local.hpp"
#include "lineage/package.hpp"
#include "manifest/path.hpp"

namespace zelto::flow {

inline constexpr std::string_view kUninstallPathsTarget = "zelto_core::flow::uninstall_paths";

Result<lineage::PackageLineage> uninstall_paths(lineage::PackageLineage lineage, std::filesystem::path working_dir,
                                                const std::vector<manifest::LogicalPath>& logical_paths,
                                                storage::LocalStorage& storage);

}  // namespace zelto::flow

#pragma once
// Uninstall package: the package's entry leaves the domain lineage, and its installed manifests
// and its whole working folder are removed. The object store is left alone (other packages may
// share its objects). The caller writes the returned lineage to data.json.
//
// Only what is the package's own is removed: its folders are kept (WARN) when another installed
// package's folders are the same, inside or around them, or when its namespace names no folder
// safely (check_working_folder_free); its working folder is kept when a symbolic link lies on the
// way to it below the home folder (paths::check_working_folder_links). The entry leaves the
// lineage in every case, and the outcome names the working folder that was kept (for a namespace
// that names no folder safely: the home joined with its prefix and name as they are).
#include <filesystem>
#include <optional>

#include "core/namespace.hpp"
#include "core/result.hpp"
#include "storage/local.hpp"
#include "lineage/lineage.hpp"

namespace zelto::flow {

inline constexpr std::string_view kUninstallPackageTarget = "zelto_core::flow::uninstall_package";

struct UninstalledPackage {
  lineage::DomainLineage lineage;
  std::optional<std::filesystem::path> kept_folder;  // the working folder left in place
};

Result<UninstalledPackage> uninstall_package(const std::filesystem::path& root, storage::LocalStorage& storage,
                                             lineage::DomainLineage lineage, Namespace ns);

}  // namespace zelto::flow

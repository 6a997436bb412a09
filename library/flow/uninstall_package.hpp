#pragma once
// Uninstall package: the package's entry leaves the domain lineage, and its installed manifests
// and its whole working folder are removed. The object store is left alone (other packages may
// share its objects). The caller writes the returned lineage to data.json.
#include <filesystem>

#include "core/namespace.hpp"
#include "core/result.hpp"
#include "io/storage/local.hpp"
#include "lineage/lineage.hpp"

namespace zelto::flow {

inline constexpr std::string_view kUninstallPackageTarget = "zelto_core::flow::uninstall_package";

Result<lineage::DomainLineage> uninstall_package(const std::filesystem::path& root, io::storage::LocalStorage& storage,
                                                 lineage::DomainLineage lineage, Namespace ns);

}  // namespace zelto::flow

#include "flow/uninstall_package.hpp"

#include "core/log.hpp"
#include "paths/paths.hpp"

namespace zelto::flow {

Result<lineage::DomainLineage> uninstall_package(const std::filesystem::path& root, io::storage::LocalStorage& storage,
                                                 lineage::DomainLineage lineage, Namespace ns) {
  constexpr std::string_view kTarget = kUninstallPackageTarget;
  log::info(kTarget, "⏳ Uninstalling package {}", ns.to_string());
  log::debug(kTarget, "🔍 Checking if package exists in lineage");
  if (lineage.packages.erase(ns) == 0) return fail(Error::package_not_installed(ns));
  log::debug(kTarget, "✔️ Package removed from lineage");

  log::debug(kTarget, "⏳ Removing installed manifests");
  const auto manifests = ZELTO_TRY(paths::installed_manifests_dir(root, ns));
  ZELTO_TRY_VOID(storage.remove_dir_all(manifests));
  log::debug(kTarget, "✔️ Removed manifests at: {}", manifests.string());

  log::debug(kTarget, "⏳ Removing working directory");
  const auto working = ZELTO_TRY(paths::working_folder(lineage.home, ns));
  ZELTO_TRY_VOID(storage.remove_dir_all(working));
  log::debug(kTarget, "✔️ Removed working directory: {}", working.string());

  log::debug(kTarget, "ℹ️ Skipping object files cleanup - may be used by other packages");
  log::info(kTarget, "✔️ Successfully uninstalled package {}", ns.to_string());
  return lineage;
}

}  // namespace zelto::flow

/*
 * Takes one package out of a domain lineage and, where its folders are its own, removes its
 * installed manifests and then its working folder. It returns the changed lineage together with
 * any working folder it left in place. The object store is never touched.
 */
#include "flow/uninstall_package.hpp"

#include "core/log.hpp"
#include "flow/install_package.hpp"
#include "paths/paths.hpp"

namespace zelto::flow {

Result<UninstalledPackage> uninstall_package(const std::filesystem::path& root, storage::LocalStorage& storage,
                                             lineage::DomainLineage lineage, Namespace ns) {
  std::optional<std::filesystem::path> kept;
  log::info(kUninstallPackageTarget, "⏳ Uninstalling package {}", ns.to_string());
  log::debug(kUninstallPackageTarget, "🔍 Checking if package exists in lineage");
  // erase returns the count removed, so zero means the package was not installed; the call fails
  // before anything on disk is touched.
  if (lineage.packages.erase(ns) == 0) return fail(Error::package_not_installed(ns));
  log::debug(kUninstallPackageTarget, "✔️ Package removed from lineage");

  // Folders that another package shares, or that no safe name gives, are not this one's to remove.
  if (auto own = check_working_folder_free(lineage, ns); !own) {
    log::warn(kUninstallPackageTarget, "❌ Keeping the folders of {}: {}", ns.to_string(), own.error().message());
    auto working = paths::working_folder(lineage.home, ns);
    // No folder was removed in this branch, not even the manifests. With no safe working folder,
    // the kept path is built from the raw prefix and name.
    kept = working ? std::move(*working) : lineage.home / ns.prefix / ns.name;
  } else {
    log::debug(kUninstallPackageTarget, "⏳ Removing installed manifests");
    // A failure here or in either removal returns early, so the caller gets no lineage to write.
    const auto manifests = ZELTO_TRY(paths::installed_manifests_dir(root, ns));
    ZELTO_TRY_VOID(storage.remove_dir_all(manifests));
    log::debug(kUninstallPackageTarget, "✔️ Removed manifests at: {}", manifests.string());

    log::debug(kUninstallPackageTarget, "⏳ Removing working directory");
    const auto working = ZELTO_TRY(paths::working_folder(lineage.home, ns));
    // Only what lies inside the home folder is removed: not through a link on the way.
    if (auto plain = paths::check_working_folder_links(storage, lineage.home, ns); !plain) {
      // Only a Package error means a link lies on the way; any other error fails the call, with
      // the manifests already gone.
      if (plain.error().kind() != ErrorKind::Package) return fail(std::move(plain).error());
      log::warn(kUninstallPackageTarget, "❌ Keeping working directory {}: {}", working.string(), plain.error().message());
      kept = working;
    } else {
      ZELTO_TRY_VOID(storage.remove_dir_all(working));
      log::debug(kUninstallPackageTarget, "✔️ Removed working directory: {}", working.string());
    }
  }

  log::debug(kUninstallPackageTarget, "ℹ️ Skipping object files cleanup - may be used by other packages");
  log::info(kUninstallPackageTarget, "✔️ Successfully uninstalled package {}", ns.to_string());
  // kept stays empty when both folders were removed.
  return UninstalledPackage{std::move(lineage), std::move(kept)};
}

}  // namespace zelto::flow

/*
 * Turns a location into a route and answers the HTML of that route's page. Each route calls its
 * own gatherer, then its renderer, and the first failure is returned as it is. A remote-package
 * link is first checked for paths that would leave their folders, then installed or opened as its
 * match with the working copy requires, and is answered with the installed-package page of its
 * namespace.
 */
#include "app/pages/page_loader.hpp"

#include "app/pages/catalog_host.hpp"
#include "app/pages/commit.hpp"
#include "app/pages/installed_package.hpp"
#include "app/pages/installed_packages_list.hpp"
#include "app/pages/login.hpp"
#include "app/pages/merge.hpp"
#include "app/pages/package_entries.hpp"
#include "app/pages/setup.hpp"
#include "app/routes/paths.hpp"
#include "flow/safe_logical_path.hpp"
#include "paths/paths.hpp"

namespace zelto::desk::pages {
namespace {

using routes::Paths;

AppResult<std::string> merge_page(Model& model, const Globals& globals, const Namespace& ns) {
  // The package must be installed. Its lineage then gives both the remote URI and the catalog host
  // that the catalog link needs.
  auto handle = DESK_TRY(require_installed_package(model, ns));
  const auto lineage = DESK_TRY(model.get_package_lineage(handle));
  auto uri = uri::S3PackageUri::from_manifest_uri(lineage.remote);
  const Host host = DESK_TRY(catalog_host(lineage));
  auto url = DESK_TRY(lift(uri.catalog_url(host)));
  return MergePage::render(std::move(uri), std::move(url), globals);
}

// A deep link names a package and a file of it; both become paths on the disk (the working folder,
// the file in it), so a link whose namespace or path would leave its folder is refused before the
// model reads or installs anything.
AppResult<void> check_deep_link(const uri::S3PackageUri& uri) {
  // The namespace is checked first, since it becomes the working folder's path.
  DESK_TRY_VOID(lift(paths::check_namespace(uri.namespace_)));
  // The file path is checked only when the link names one; a link to the whole package skips this
  // step.
  if (uri.path && !flow::is_safe_logical_path(uri.path->native())) {
    return app_fail(
        AppError::zelto(flow::unsafe_logical_path_error(ErrorKind::InstallPath, manifest::LogicalPath(uri.path->native()))));
  }
  return {};
}

AppResult<std::string> remote_package_page(Model& model, const Globals& globals, const uri::S3PackageUri& uri) {
  DESK_TRY_VOID(check_deep_link(uri));
  // Only the NotInstalled branch sets this flag, so the page can tell the user that the package
  // has just been installed.
  bool just_installed = false;
  auto match = DESK_TRY(model.get_installed_package_for_uri(uri));
  switch (match.kind) {
    case model::InstalledPackageMatch::Kind::NotInstalled:
      // Installs the package and, when the link names a path, downloads and opens that file.
      DESK_TRY_VOID(model.install_package(uri, std::nullopt));
      just_installed = true;
      break;
    // For the installed revision, a linked file that is already on disk is opened; otherwise it is
    // downloaded from the link and then opened. A link without a path does neither.
    case model::InstalledPackageMatch::Kind::SameRevision:
      if (uri.path) {
        if (DESK_TRY(model.is_path_installed(*match.handle, *uri.path))) {
          DESK_TRY_VOID(model.open_in_default_application(uri.namespace_, *uri.path));
        } else {
          DESK_TRY_VOID(model.install_paths_and_open(
              *match.handle, model::InstallPaths{model::InstallPaths::Kind::FromUri, {*uri.path}}));
        }
      }
      break;
    case model::InstalledPackageMatch::Kind::OtherRevision:
      // When another revision is installed, nothing is installed or opened; the page shows the
      // installed package as it is.
      break;
  }
  // The page is gathered only after any install, so it shows the package's new state.
  auto data = DESK_TRY(installed_package::build_page(model, globals, uri.namespace_, just_installed));
  return InstalledPackagePage::render(std::move(data));
}

}  // namespace

AppResult<std::string> load_page_content(Model& model, const Globals& globals, const std::filesystem::path& home,
                                         std::string_view location) {
  const Paths route = DESK_TRY(routes::url_to_paths(location));
  // The routes are tested one by one. When the six tests below all fail, only RemotePackage is
  // left of the seven route kinds, which is what std::get at the end expects.
  if (route.get_if<Paths::InstalledPackagesList>()) {
    auto list = DESK_TRY(installed_packages_list::gather(model));
    return InstalledPackagesListPage::render(std::move(list), globals);
  }
  if (const auto* r = route.get_if<Paths::InstalledPackage>()) {
    // A direct visit to the package page never counts as a fresh install.
    auto data = DESK_TRY(installed_package::build_page(model, globals, r->namespace_, false));
    return InstalledPackagePage::render(std::move(data));
  }
  if (const auto* r = route.get_if<Paths::Commit>()) {
    auto data = DESK_TRY(commit::gather(model, globals, r->namespace_));
    return CommitPage::render(std::move(data));
  }
  if (const auto* r = route.get_if<Paths::Merge>()) return merge_page(model, globals, r->namespace_);
  // The login route has no location to return to, so none is passed.
  if (const auto* r = route.get_if<Paths::Login>()) return LoginPage::render(std::nullopt, r->host, globals);
  // `home` is used only by this route.
  if (route.get_if<Paths::Setup>()) return SetupPage::render(home, globals);
  const auto& remote = std::get<Paths::RemotePackage>(route.route);
  return remote_package_page(model, globals, remote.uri);
}

}  // namespace zelto::desk::pages

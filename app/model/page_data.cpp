#include "app/model/page_data.hpp"

#include "app/model/model.hpp"

namespace zelto::desk::model {

AppResult<std::vector<InstalledPackageHandle>> Model::get_installed_packages() {
  auto guard = lock();
  return lift(guard.domain().list_installed_packages());
}

AppResult<manifest::Table> Model::browse_remote_manifest(const uri::ManifestUri& uri) {
  auto guard = lock();
  // The domain's browse creates the cache folders of the bucket first.
  return lift(guard.domain().browse(uri));
}

AppResult<InstalledPackageMatch> Model::get_installed_package_for_uri(const uri::S3PackageUri& uri) {
  auto handle = DESK_TRY(get_installed_package(uri.namespace_));
  if (!handle) return InstalledPackageMatch::not_installed();
  const auto package = DESK_TRY(get_package_lineage(*handle));
  // Hashes compare as exact texts; a tag (the implicit `latest` included) never matches.
  if (uri.revision.is_hash() && uri.revision.text == package.remote.hash) {
    return InstalledPackageMatch::same_revision(std::move(*handle));
  }
  return InstalledPackageMatch::other_revision();
}

AppResult<bool> Model::is_path_installed(const InstalledPackageHandle& handle, const std::filesystem::path& logical) {
  const auto package = DESK_TRY(get_package_lineage(handle));
  return package.paths.contains(manifest::LogicalPath(logical.native()));
}

}  // namespace zelto::desk::model

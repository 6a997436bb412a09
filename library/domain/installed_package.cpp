/*
 * Builds and uses a handle to one installed package. Creation takes the domain's lineage path,
 * root and shared storage, plus its own clone of the domain's remote. The handle reads the
 * domain's home to create the package's directories. It reads the package lineage to find and load
 * the installed manifest of the current hash.
 */
#include "domain/installed_package.hpp"

#include "domain/local_domain.hpp"
#include "io/manifest/parquet_reader.hpp"
#include "paths/paths.hpp"

namespace zelto::installed_package {

Result<InstalledPackageHandle> InstalledPackageHandle::create(const local_domain::LocalDomain& domain, Namespace ns) {
  // Cloning the remote can fail, so creation returns a Result.
  auto remote = ZELTO_TRY(domain.remote().try_clone());
  return InstalledPackageHandle(lineage::PackageLineageIo{domain.lineage().path, std::move(ns)}, domain.root(),
                                std::move(remote), domain.shared_storage());
}

Result<void> InstalledPackageHandle::create_package_dirs() const {
  const auto home = ZELTO_TRY(lineage::read_home(*storage_, lineage::DomainLineageIo{lineage_.path}));
  return paths::create_package_dirs(*storage_, root_, home, lineage_.namespace_);
}

Result<manifest::Table> InstalledPackageHandle::read_manifest() const {
  // Only the package part of the lineage is used; the working directory is discarded.
  auto [working_dir, package] = ZELTO_TRY(lineage::read_package_lineage(*storage_, lineage_));
  (void)working_dir;
  // The manifest read is the installed one named by this namespace and the lineage's current hash.
  const auto path = ZELTO_TRY(paths::installed_manifest_path(root_, lineage_.namespace_, package.current_hash()));
  return io::manifest::read_parquet_manifest(*storage_, path);
}

}  // namespace zelto::installed_package

#pragma once
// The library's handle on one data root R: R itself, the lineage file R/.zelto/data.json, the
// S3 remote (made once, for the domain's whole life) and the local storage. It offers what
// concerns all installed packages; the flows of one package run through an InstalledPackageHandle.
//
// The domain has no lock of its own (the application serialises access to it). Uninstalling a
// package changes data.json as one read-modify-write under the lineage file's lock, so a package
// lineage written meanwhile by another command is never dropped. Installing one makes its requests
// first, without that lock, and then adds its entry under it to the file read afresh (refused when
// another program installed the namespace otherwise meanwhile; flow/install_package.hpp).
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/namespace.hpp"
#include "core/result.hpp"
#include "api/installed_package.hpp"
#include "remote/s3.hpp"
#include "storage/local.hpp"
#include "lineage/lineage.hpp"
#include "manifest/table.hpp"
#include "uri/package.hpp"

namespace zelto::api {

using api::InstalledPackageHandle;

class LocalDomain {
 public:
  // The real disk, the libcurl transport, the system clock and random source, and the process's
  // environment. No disk access, no request.
  explicit LocalDomain(std::filesystem::path root);
  // The same with the seams a test sets; the domain reaches the disk through the options'
  // storage, as its remote does.
  LocalDomain(std::filesystem::path root, remote::RemoteOptions options);

  const std::filesystem::path& root() const { return root_; }
  const lineage::DomainLineageIo& lineage() const { return lineage_; }
  const remote::S3Remote& remote() const { return remote_; }
  storage::LocalStorage& storage() const { return *storage_; }
  const std::shared_ptr<storage::LocalStorage>& shared_storage() const { return storage_; }

  // Reads data.json for the home folder, then creates the package's folders.
  Result<void> create_package_dirs(const Namespace& ns) const;
  Result<std::filesystem::path> set_home(const std::filesystem::path& home) const;
  // The domain folders and R/.zelto/packages/<bucket>.
  Result<void> create_cache_dirs(std::string_view bucket) const;
  // The revision's manifest from the cache, fetched first when it is not there.
  Result<manifest::Table> browse(const uri::ManifestUri& uri) const;
  // Installs the revision (cache folders, package folders, the install flow, data.json) and gives
  // the new package's handle. The same revision installed meanwhile by another program is a
  // success that writes nothing.
  Result<InstalledPackageHandle> install_package(const uri::ManifestUri& uri) const;
  // Creates the package's folders, then runs the uninstall flow and writes data.json. Gives the
  // working folder that was kept for safety, if any (flow/uninstall_package.hpp).
  Result<std::optional<std::filesystem::path>> uninstall_package(const Namespace& ns) const;
  // One handle per installed package, in namespace order, each opened (InstalledPackageHandle::open:
  // a stopped pull or reset is finished first). What killed flows left in the data root's own
  // folders is removed first (flow::sweep_domain_temporaries), once for all the packages.
  Result<std::vector<InstalledPackageHandle>> list_installed_packages() const;
  // The opened handle of an installed package (exact match of prefix and name), or none; the same
  // sweep first.
  Result<std::optional<InstalledPackageHandle>> get_installed_package(const Namespace& ns) const;

 private:
  std::filesystem::path root_;
  lineage::DomainLineageIo lineage_;
  std::shared_ptr<storage::LocalStorage> storage_;  // before remote_, which takes the options it comes from
  remote::S3Remote remote_;
};

}  // namespace zelto::api

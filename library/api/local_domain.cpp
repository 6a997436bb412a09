#include "api/local_domain.hpp"

#include "core/log.hpp"
#include "flow/browse.hpp"
#include "flow/install_package.hpp"
#include "flow/pending_swap.hpp"
#include "flow/temporary_sweep.hpp"
#include "flow/uninstall_package.hpp"
#include "paths/paths.hpp"

namespace zelto::api {
namespace {

constexpr std::string_view kLocalDomainTarget = "zelto_core::local_domain";

// What the program runs on: the real transport, clocks, random source, environment and disk.
remote::RemoteOptions system_remote_options() {
  return remote::RemoteOptions(http::curl_client(),
                               std::shared_ptr<const Clock>(&SystemClock::instance(), [](const Clock*) {}),
                               std::shared_ptr<const MonotonicClock>(&SystemMonotonicClock::instance(),
                                                                     [](const MonotonicClock*) {}),
                               s3::random_jitter(),
                               std::shared_ptr<const aws::Environment>(&aws::ProcessEnvironment::instance(),
                                                                       [](const aws::Environment*) {}),
                               std::make_shared<storage::DiskStorage>());
}

}  // namespace

LocalDomain::LocalDomain(std::filesystem::path root) : LocalDomain(std::move(root), system_remote_options()) {}

// One storage for the domain and its remote, so a domain has one way to the disk.
LocalDomain::LocalDomain(std::filesystem::path root, remote::RemoteOptions options)
    : root_(std::move(root)),
      lineage_{paths::lineage_file(root_)},
      storage_(options.storage),
      remote_(root_, std::move(options)) {}

Result<void> LocalDomain::create_package_dirs(const Namespace& ns) const {
  const auto lineage = ZELTO_TRY(lineage::read_domain_lineage(*storage_, lineage_));
  return paths::create_package_dirs(*storage_, root_, lineage.home, ns);
}

Result<std::filesystem::path> LocalDomain::set_home(const std::filesystem::path& home) const {
  return lineage::set_home(*storage_, lineage_, home);
}

Result<void> LocalDomain::create_cache_dirs(std::string_view bucket) const {
  return paths::create_cache_dirs(*storage_, root_, bucket);
}

Result<manifest::Table> LocalDomain::browse(const uri::ManifestUri& uri) const {
  ZELTO_TRY_VOID(create_cache_dirs(uri.bucket));
  return flow::browse(root_, *storage_, remote_, uri);
}

Result<InstalledPackageHandle> LocalDomain::install_package(const uri::ManifestUri& uri) const {
  const Namespace& ns = uri.namespace_;
  ZELTO_TRY_VOID(create_cache_dirs(uri.bucket));
  lineage::DomainLineage began = ZELTO_TRY(lineage::read_domain_lineage(*storage_, lineage_));
  // The package's folders must not be made inside another package's working folder.
  ZELTO_TRY_VOID(flow::check_working_folder_free(began, ns));
  ZELTO_TRY_VOID(create_package_dirs(ns));
  // The requests run without data.json's lock, on the lineage as read above; only the new entry is
  // then recorded, under the lock, into the file as it is by then.
  lineage::DomainLineage installed = ZELTO_TRY(flow::install_package(std::move(began), root_, *storage_, remote_, uri));
  auto made = installed.packages.extract(ns);
  if (!made) return fail(Error::package_not_installed(ns));  // the flow adds it whenever it succeeds
  {
    auto lock = ZELTO_TRY(lineage::lock_file(*storage_, lineage_.path));
    lineage::DomainLineage current = ZELTO_TRY(lineage::read_domain_lineage(*storage_, lineage_));
    if (ZELTO_TRY(flow::record_install(current, root_, *storage_, uri, std::move(made.mapped())))) {
      // A swap record left by an earlier install of the namespace is not this package's to finish.
      ZELTO_TRY_VOID(flow::clear_pending_swap(*storage_, root_, ns));
      ZELTO_TRY_VOID(lineage::write_domain_lineage(*storage_, lineage_, std::move(current)));
    }
  }
  // Only now: `record_install` may still have refused the entry.
  log::info(flow::kInstallPackageTarget, "✔️ Successfully installed package: {}", uri.display_short());
  return InstalledPackageHandle::create(*this, ns);
}

Result<std::optional<std::filesystem::path>> LocalDomain::uninstall_package(const Namespace& ns) const {
  {
    // The folders are made first so that their removal finds them, but only those that the flow
    // will remove: none that another package shares or that no safe name gives, and not the working
    // folder behind a link (flow/uninstall_package.hpp).
    const auto lineage = ZELTO_TRY(lineage::read_domain_lineage(*storage_, lineage_));
    if (flow::check_working_folder_free(lineage, ns)) {
      auto made = paths::create_package_dirs(*storage_, root_, lineage.home, ns);
      if (!made && made.error().kind() != ErrorKind::Package) return fail(std::move(made).error());
      if (!made) {
        std::vector<std::filesystem::path> dirs = paths::domain_dirs(root_);
        dirs.push_back(ZELTO_TRY(paths::installed_manifests_dir(root_, ns)));
        ZELTO_TRY_VOID(paths::create_dirs(*storage_, dirs));
      }
    }
  }
  std::optional<std::filesystem::path> kept;
  ZELTO_TRY_VOID(lineage_.update(*storage_, [&](lineage::DomainLineage& lineage) -> Result<void> {
    auto done = ZELTO_TRY(flow::uninstall_package(root_, *storage_, std::move(lineage), ns));
    lineage = std::move(done.lineage);
    kept = std::move(done.kept_folder);
    // The package's swap, if one was unfinished, goes with its files.
    return flow::clear_pending_swap(*storage_, root_, ns);
  }));
  return kept;
}

Result<std::vector<InstalledPackageHandle>> LocalDomain::list_installed_packages() const {
  flow::sweep_domain_temporaries(*storage_, root_, kLocalDomainTarget);
  const auto lineage = ZELTO_TRY(lineage::read_domain_lineage(*storage_, lineage_));
  std::vector<InstalledPackageHandle> out;
  for (const auto& [ns, entry] : lineage.packages) out.push_back(ZELTO_TRY(InstalledPackageHandle::open(*this, ns)));
  return out;
}

Result<std::optional<InstalledPackageHandle>> LocalDomain::get_installed_package(const Namespace& ns) const {
  flow::sweep_domain_temporaries(*storage_, root_, kLocalDomainTarget);
  const auto lineage = ZELTO_TRY(lineage::read_domain_lineage(*storage_, lineage_));
  if (!lineage.packages.contains(ns)) return std::optional<InstalledPackageHandle>();
  return std::optional<InstalledPackageHandle>(ZELTO_TRY(InstalledPackageHandle::open(*this, ns)));
}

}  // namespace zelto::api

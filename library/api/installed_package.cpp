#include "api/installed_package.hpp"

#include "api/local_domain.hpp"
#include "core/log.hpp"
#include "flow/certify_latest.hpp"
#include "flow/commit.hpp"
#include "flow/pull.hpp"
#include "flow/push.hpp"
#include "flow/reinstall.hpp"
#include "flow/reset_to_latest.hpp"
#include "flow/status.hpp"
#include "flow/working_temporaries.hpp"
#include "manifest_io/parquet_reader.hpp"
#include "remote/workflow.hpp"
#include "paths/paths.hpp"

namespace zelto::api {

Result<InstalledPackageHandle> InstalledPackageHandle::create(const api::LocalDomain& domain, Namespace ns) {
  auto remote = ZELTO_TRY(domain.remote().try_clone());
  return InstalledPackageHandle(lineage::PackageLineageIo{domain.lineage().path, std::move(ns)}, domain.root(),
                                std::move(remote), domain.shared_storage());
}

Result<InstalledPackageHandle> InstalledPackageHandle::open(const api::LocalDomain& domain, Namespace ns) {
  auto handle = ZELTO_TRY(create(domain, std::move(ns)));
  ZELTO_TRY_VOID(flow::finish_stopped_swap(handle.lineage_, handle.root_, *handle.storage_, handle.remote_));
  flow::clean_dead_notes(*handle.storage_, handle.root_, handle.lineage_.namespace_);
  return handle;
}

Result<void> InstalledPackageHandle::create_package_dirs() const {
  const auto home = ZELTO_TRY(lineage::read_home(*storage_, lineage::DomainLineageIo{lineage_.path}));
  return paths::create_package_dirs(*storage_, root_, home, lineage_.namespace_);
}

Result<manifest::Table> InstalledPackageHandle::read_manifest() const {
  auto [working_dir, package] = ZELTO_TRY(lineage::read_package_lineage(*storage_, lineage_));
  (void)working_dir;
  const auto path = ZELTO_TRY(paths::installed_manifest_path(root_, lineage_.namespace_, package.current_hash()));
  return manifest_io::read_parquet_manifest(*storage_, path);
}

// What pull and reset read before their flow: the working folder, the lineage and the installed
// manifest, with the package and cache folders made first.
struct FlowInput {
  std::filesystem::path working_dir;
  lineage::PackageLineage package;
  manifest::Table manifest;
};

Result<SyncDone> InstalledPackageHandle::push() const {
  ZELTO_TRY_VOID(create_package_dirs());
  auto [working_dir, package] = ZELTO_TRY(lineage::read_package_lineage(*storage_, lineage_));
  (void)working_dir;
  if (!package.commit) return fail(Error::text(ErrorKind::Push, "No commits to push"));
  ZELTO_TRY_VOID(paths::create_cache_dirs(*storage_, root_, package.remote.bucket));
  const auto manifest = ZELTO_TRY(read_manifest());
  const lineage::PackageLineage began = package;
  auto pushed = ZELTO_TRY(flow::push(std::move(package), manifest, lineage_.namespace_, root_, *storage_, remote_));
  return SyncDone{ZELTO_TRY(lineage::write_package_lineage_from(*storage_, lineage_, began, std::move(pushed), "push")).remote,
                  {}};
}

Result<SyncDone> InstalledPackageHandle::pull() const {
  auto in = ZELTO_TRY(read_flow_input());
  const auto ours = ZELTO_TRY(flow::noted_temporaries(*storage_, root_, lineage_.namespace_));
  auto [checked, status] = ZELTO_TRY(flow::status(std::move(in.package), *storage_, in.manifest, in.working_dir, ours));
  std::vector<std::string> notes;
  auto pulled = ZELTO_TRY(flow::pull(std::move(checked), std::move(status), in.working_dir, lineage_.namespace_,
                                     in.manifest, root_, *storage_, remote_, lineage_, &notes));
  return SyncDone{std::move(pulled.remote), std::move(notes)};
}

Result<SyncDone> InstalledPackageHandle::reset_to_latest() const {
  auto in = ZELTO_TRY(read_flow_input());
  std::vector<std::string> notes;
  auto reset = ZELTO_TRY(flow::reset_to_latest(std::move(in.package), in.working_dir, lineage_.namespace_, in.manifest,
                                               root_, *storage_, remote_, lineage_, &notes));
  return SyncDone{std::move(reset.remote), std::move(notes)};
}

Result<FlowInput> InstalledPackageHandle::read_flow_input() const {
  ZELTO_TRY_VOID(create_package_dirs());
  auto [working_dir, package] = ZELTO_TRY(lineage::read_package_lineage(*storage_, lineage_));
  ZELTO_TRY_VOID(paths::create_cache_dirs(*storage_, root_, package.remote.bucket));
  auto manifest = ZELTO_TRY(read_manifest());
  return FlowInput{std::move(working_dir), std::move(package), std::move(manifest)};
}

Result<SyncDone> InstalledPackageHandle::certify_latest() const {
  auto [working_dir, package] = ZELTO_TRY(lineage::read_package_lineage(*storage_, lineage_));
  (void)working_dir;
  uri::ManifestUri revision = package.remote;
  const lineage::PackageLineage began = package;
  auto certified = ZELTO_TRY(flow::certify_latest(std::move(package), std::move(revision), remote_));
  return SyncDone{
      ZELTO_TRY(lineage::write_package_lineage_from(*storage_, lineage_, began, std::move(certified), "certify")).remote,
      {}};
}

Result<lineage::CommitState> InstalledPackageHandle::commit(const std::string& message,
                                                            std::optional<json::Value> user_meta,
                                                            std::optional<manifest::Workflow> workflow) const {
  ZELTO_TRY_VOID(create_package_dirs());
  auto [working_dir, package] = ZELTO_TRY(lineage::read_package_lineage(*storage_, lineage_));
  const auto manifest = ZELTO_TRY(read_manifest());
  const lineage::PackageLineage began = package;
  // The upstream state is not consulted: a package may be committed in any state.
  const auto ours = ZELTO_TRY(flow::noted_temporaries(*storage_, root_, lineage_.namespace_));
  auto [checked, status] = ZELTO_TRY(flow::status(std::move(package), *storage_, manifest, working_dir, ours));
  auto committed = ZELTO_TRY(flow::commit(std::move(checked), working_dir, lineage_.namespace_, message,
                                          std::move(user_meta), std::move(workflow), status, manifest, root_,
                                          *storage_, remote_.clock()));
  auto written =
      ZELTO_TRY(lineage::write_package_lineage_from(*storage_, lineage_, began, std::move(committed), "commit"));
  if (!written.commit) return fail(Error::text(ErrorKind::Commit, "Nothing committed"));
  return std::move(*written.commit);
}

Result<std::optional<manifest::Workflow>> InstalledPackageHandle::read_workflows_config(
    std::optional<std::string> workflow_id) const {
  auto [working_dir, package] = ZELTO_TRY(lineage::read_package_lineage(*storage_, lineage_));
  (void)working_dir;
  return remote::workflow::read_workflows_config(remote_, package.remote.catalog,
                                                     remote::workflow::config_uri(package.remote.bucket),
                                                     std::move(workflow_id));
}

}  // namespace zelto::api

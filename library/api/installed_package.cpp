/*
 * Runs an installed package's operations for the handle: each reads the package's data.json entry
 * with read_package_lineage, runs one or more flows with the handle's storage, root and remote,
 * then stores a lineage. Push and certify pass their result to record_done, which merges it with
 * the entry read at the start and turns every merge outcome into a SyncDone with notes. Pull and
 * reset pass a notes vector and the lineage access record to their flows, which write the lineage
 * themselves. Commit writes once through write_package_lineage_from. open finishes a stopped swap
 * before any other work.
 */
#include "api/installed_package.hpp"

#include <fmt/format.h>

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
  // Cloning the remote can fail; the failure is returned before any handle exists.
  auto remote = ZELTO_TRY(domain.remote().try_clone());
  // The handle holds the same storage object as the domain through the shared pointer; the lineage
  // record pairs the domain's lineage path with this namespace.
  return InstalledPackageHandle(lineage::PackageLineageIo{domain.lineage().path, std::move(ns)}, domain.root(),
                                std::move(remote), domain.shared_storage());
}

Result<InstalledPackageHandle> InstalledPackageHandle::open(const api::LocalDomain& domain, Namespace ns) {
  auto handle = ZELTO_TRY(create(domain, std::move(ns)));
  // This runs before the notes cleanup and before the handle is handed out, so no caller sees
  // half-swapped files; its failure is open's failure.
  ZELTO_TRY_VOID(flow::finish_stopped_swap(handle.lineage_, handle.root_, *handle.storage_, handle.remote_));
  // No result is taken from this call, so open succeeds whatever the cleanup meets.
  flow::clean_dead_notes(*handle.storage_, handle.root_, handle.lineage_.namespace_);
  return handle;
}

Result<void> InstalledPackageHandle::create_package_dirs() const {
  // The home folder comes from the domain-level record at the same lineage path; if that read
  // fails, no folder is made.
  const auto home = ZELTO_TRY(lineage::read_home(*storage_, lineage::DomainLineageIo{lineage_.path}));
  return paths::create_package_dirs(*storage_, root_, home, lineage_.namespace_);
}

Result<manifest::Table> InstalledPackageHandle::read_manifest() const {
  // Only the package entry matters here: its current hash picks which installed manifest file is
  // read.
  auto [working_dir, package] = ZELTO_TRY(lineage::read_package_lineage(*storage_, lineage_));
  (void)working_dir;
  const auto path = ZELTO_TRY(paths::installed_manifest_path(root_, lineage_.namespace_, package.current_hash()));
  return manifest_io::read_parquet_manifest(*storage_, path);
}

// What pull and reset read before their flow: the working folder, the lineage and the installed
// manifest, with the package and cache folders made first.
struct FlowInput {
  // Unused by reset and pull callers only through their flows; taken from the same lineage read as
  // `package`.
  std::filesystem::path working_dir;
  lineage::PackageLineage package;
  manifest::Table manifest;
};

namespace {

// Records in data.json the entry that a flow made once its change of the bucket took effect, by the
// flow's rule of what stands on what. Whatever happens here, that change stands, so every outcome is
// a success, and what data.json then holds, where it is not what the flow made, is told in notes.
// `flow` names it in them ("push", "certification"); the log lines go to the flow's target.
SyncDone record_done(storage::LocalStorage& storage, const lineage::PackageLineageIo& io,
                     const lineage::PackageLineage& began, lineage::PackageLineage made, lineage::OnTopRule rule,
                     std::string_view flow, std::string_view log_target) {
  const std::string ns = io.namespace_.to_string();
  // Copied before `made` is moved into the merge, so the Stored case can tell whether the stored
  // commit is another window's.
  const std::optional<lineage::CommitState> own_commit = made.commit;
  auto merged = lineage::merge_package_lineage(storage, io, began, std::move(made), rule);
  // The bucket change already stands, so even this failure yields a SyncDone: it carries the
  // remote read at the start and a single note.
  if (!merged) {
    log::warn(log_target, "❌ The {} of {} took effect, but data.json could not be written: {}", flow, ns,
              merged.error().message());
    return SyncDone{began.remote,
                    {fmt::format("The {} took effect, but data.json could not be written: {}. Once that is put "
                                 "right, press REFRESH, then PULL or MERGE as the page offers.",
                                 flow, merged.error().message())}};
  }
  SyncDone done{merged->lineage.remote, {}};
  switch (merged->outcome) {
    case lineage::Merged::Outcome::Stored:
      // E.g. the flow made commit c1 but data.json now holds c2: a note says c2 is kept unpushed.
      // With no commit stored, no note is added.
      if (merged->lineage.commit && merged->lineage.commit != own_commit) {
        done.notes.push_back(fmt::format(
            "Another window committed to {} while the {} ran; that commit is kept, not pushed yet.", ns, flow));
      }
      // A lineage that was written but not flushed still counts as stored; only a note reports it.
      if (merged->not_durable) {
        done.notes.push_back(fmt::format("The {} took effect, but data.json could not be flushed to disk: {}.", flow,
                                         merged->not_durable->message()));
      }
      break;
    case lineage::Merged::Outcome::Kept:
      log::info(log_target, "ℹ️ {} changed while the {} ran; data.json keeps that change", ns, flow);
      done.notes.push_back(fmt::format("Another window changed {} while the {} ran, so data.json keeps that change: "
                                       "press REFRESH, then PULL or MERGE as the page offers.",
                                       ns, flow));
      break;
    case lineage::Merged::Outcome::Removed:
      log::info(log_target, "ℹ️ {} was removed while the {} ran", ns, flow);
      done.notes.push_back(fmt::format(
          "Another window removed {} while the {} ran, so it stays removed: install it again to work on it.", ns,
          flow));
      break;
  }
  return done;
}

}  // namespace

Result<SyncDone> InstalledPackageHandle::push() const {
  ZELTO_TRY_VOID(create_package_dirs());
  auto [working_dir, package] = ZELTO_TRY(lineage::read_package_lineage(*storage_, lineage_));
  (void)working_dir;
  // Without a local commit this fails before any cache folder is made or manifest read.
  if (!package.commit) return fail(Error::text(ErrorKind::Push, "No commits to push"));
  ZELTO_TRY_VOID(paths::create_cache_dirs(*storage_, root_, package.remote.bucket));
  const auto manifest = ZELTO_TRY(read_manifest());
  // Snapshot taken before `package` is moved into the flow; record_done merges against it to
  // detect changes made meanwhile.
  const lineage::PackageLineage began = package;
  auto pushed = ZELTO_TRY(flow::push(std::move(package), manifest, lineage_.namespace_, root_, *storage_, remote_));
  return record_done(*storage_, lineage_, began, std::move(pushed), flow::push_on_top, "push", flow::kPushTarget);
}

Result<SyncDone> InstalledPackageHandle::pull() const {
  // read_flow_input has already made the package and cache folders.
  auto in = ZELTO_TRY(read_flow_input());
  const auto ours = ZELTO_TRY(flow::noted_temporaries(*storage_, root_, lineage_.namespace_));
  // The status run's lineage and status feed the pull; only the pull's own lineage is written.
  auto [checked, status] = ZELTO_TRY(flow::status(std::move(in.package), *storage_, in.manifest, in.working_dir, ours));
  std::vector<std::string> notes;
  auto pulled = ZELTO_TRY(flow::pull(std::move(checked), std::move(status), in.working_dir, lineage_.namespace_,
                                     in.manifest, root_, *storage_, remote_, lineage_, &notes));
  // The notes vector is filled by the pull flow through the pointer it was given.
  return SyncDone{std::move(pulled.remote), std::move(notes)};
}

Result<SyncDone> InstalledPackageHandle::reset_to_latest() const {
  auto in = ZELTO_TRY(read_flow_input());
  std::vector<std::string> notes;
  auto reset = ZELTO_TRY(flow::reset_to_latest(std::move(in.package), in.working_dir, lineage_.namespace_, in.manifest,
                                               root_, *storage_, remote_, lineage_, &notes));
  return SyncDone{std::move(reset.remote), std::move(notes)};
}

// Order matters: the cache folders need the bucket from the lineage, so they come after the read.
// read_manifest reads data.json a second time.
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
  // Taken from the lineage's remote before `package` is moved, so the local commit never decides
  // what is certified.
  uri::ManifestUri revision = package.remote;
  // Kept for record_done to compare against what other windows wrote during the certify flow.
  const lineage::PackageLineage began = package;
  auto certified = ZELTO_TRY(flow::certify_latest(std::move(package), std::move(revision), remote_));
  return record_done(*storage_, lineage_, began, std::move(certified), flow::certify_on_top, "certification",
                     flow::kCertifyLatestTarget);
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
  // The status, the manifest and the working folder tell the commit flow what changed since the
  // installed manifest.
  auto [checked, status] = ZELTO_TRY(flow::status(std::move(package), *storage_, manifest, working_dir, ours));
  auto committed = ZELTO_TRY(flow::commit(std::move(checked), working_dir, lineage_.namespace_, message,
                                          std::move(user_meta), std::move(workflow), status, manifest, root_,
                                          *storage_, remote_.clock()));
  // Passing `began` lets the write compare data.json against the entry read at the start; this is
  // the only lineage write of a commit.
  auto written =
      ZELTO_TRY(lineage::write_package_lineage_from(*storage_, lineage_, began, std::move(committed), "commit"));
  // The commit flow ran, but when the stored lineage holds no commit this is reported as a Commit
  // error.
  if (!written.commit) return fail(Error::text(ErrorKind::Commit, "Nothing committed"));
  return std::move(*written.commit);
}

Result<std::optional<manifest::Workflow>> InstalledPackageHandle::read_workflows_config(
    std::optional<std::string> workflow_id) const {
  auto [working_dir, package] = ZELTO_TRY(lineage::read_package_lineage(*storage_, lineage_));
  (void)working_dir;
  // Both the catalog host and the configuration location come from the package's remote entry, not
  // from the handle's own state.
  return remote::workflow::read_workflows_config(remote_, package.remote.catalog,
                                                     remote::workflow::config_uri(package.remote.bucket),
                                                     std::move(workflow_id));
}

}  // namespace zelto::api

#pragma once
// The handle on one installed package: copies of what the package's flows need (the access
// record of its data.json entry, the data root, a clone of the domain's S3 remote, the namespace,
// the local storage). It holds no lineage data and no link back to the domain: every operation
// reads data.json anew, and whether the package is installed is found out by those reads.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/namespace.hpp"
#include "core/result.hpp"
#include "remote/s3.hpp"
#include "storage/local.hpp"
#include "json/value.hpp"
#include "lineage/lineage.hpp"
#include "manifest/table.hpp"
#include "manifest/workflow.hpp"
#include "uri/package.hpp"

namespace zelto::api {
class LocalDomain;
}

namespace zelto::api {

struct FlowInput;

// What a push, pull, reset or certify that took effect gives: the remote revision of the lineage it
// wrote, and what the user must be told beyond the success (a file of theirs that it kept under a
// name of its own, another window's change of the package that data.json keeps), each a sentence.
struct SyncDone {
  uri::ManifestUri remote;
  std::vector<std::string> notes;
};

class InstalledPackageHandle {
 public:
  // Copies the domain's lineage path, root and storage and clones its remote (whose caches start
  // as a snapshot of the domain's). RemoteInit cannot arise: C++ locks are never poisoned.
  static Result<InstalledPackageHandle> create(const api::LocalDomain& domain, Namespace ns);
  // The handle through which everything reaches an installed package: as `create`, after a pull or
  // reset of the package that was stopped part-way has been finished (flow/reinstall.hpp), so no
  // page, status run or flow ever meets half-swapped files. A failure to finish it is this call's.
  // Then the temporary files that a stopped flow noted in the working folder are removed
  // (flow/working_temporaries.hpp), best effort.
  static Result<InstalledPackageHandle> open(const api::LocalDomain& domain, Namespace ns);

  InstalledPackageHandle(InstalledPackageHandle&&) noexcept = default;
  InstalledPackageHandle& operator=(InstalledPackageHandle&&) noexcept = default;

  const lineage::PackageLineageIo& lineage() const { return lineage_; }
  const std::filesystem::path& root() const { return root_; }
  const remote::S3Remote& remote() const { return remote_; }
  const Namespace& namespace_() const { return lineage_.namespace_; }
  storage::LocalStorage& storage() const { return *storage_; }
  const std::shared_ptr<storage::LocalStorage>& shared_storage() const { return storage_; }

  // Reads the home folder from data.json, then creates the domain folders, the package's working
  // folder and its installed-manifests folder.
  Result<void> create_package_dirs() const;
  // The installed manifest of the package's current hash (the commit's, else the remote's).
  // Failures: those of reading the lineage (LineageMissing, PackageNotInstalled, ...) and of the
  // manifest reader (Io when the file is missing).
  Result<manifest::Table> read_manifest() const;

  // --- The operations that run the package's flows ----------------------------------------------
  // Each reads the package's entry of data.json, runs its flow(s) and writes the lineage that the
  // last flow returned back into data.json; the first failure ends it and nothing is written. Push
  // and certify, whose change of the bucket is made before that write, report it as made whatever
  // the write meets.
  // What a flow already did in the bucket or on disk stays. They take no lock of their own beyond
  // the lineage file's: callers that must not interleave two of them on one package serialise them.

  // Folders, lineage (Push "No commits to push" without a local commit), the cache folders of the
  // remote's bucket, the commit's manifest, the push flow. A failure up to the end of the flow is
  // this call's. Once the flow has succeeded the revision is in the bucket, so the rest is a success
  // whatever data.json takes: the pushed entry merged by flow::push_on_top with what another window
  // did meanwhile, or, where the two cannot both stand, that window's entry kept, the package
  // removed meanwhile, or data.json that could not be written or flushed, each told in a note.
  // Gives the remote of the entry in data.json (the pushed one when there is none, the one read at
  // the start when data.json could not be written).
  // A push that stopped after it moved `latest` ends, tried again, as one that did not stop.
  Result<SyncDone> push() const;
  // Folders, lineage, cache folders, manifest, the status flow, then the pull flow, which writes
  // its lineage (only the pull's: not what the status run gave).
  Result<SyncDone> pull() const;
  // Folders, lineage, cache folders, manifest, the reset flow, which writes its lineage.
  Result<SyncDone> reset_to_latest() const;
  // Lineage, then the certify flow for the lineage's remote (never the local commit). No folder is
  // made and no manifest read. Once `latest` is written, data.json is merged as after a push, by
  // flow::certify_on_top.
  Result<SyncDone> certify_latest() const;
  // Folders, lineage, manifest, the status flow and the commit flow; data.json is written once,
  // after the commit. Gives the new commit (Commit "Nothing committed" when the written lineage has
  // none).
  Result<lineage::CommitState> commit(const std::string& message, std::optional<json::Value> user_meta,
                                      std::optional<manifest::Workflow> workflow) const;
  // The workflows configuration of the bucket of the package's remote, for the given workflow id
  // (remote/workflow.hpp), through the remote's catalog host.
  Result<std::optional<manifest::Workflow>> read_workflows_config(std::optional<std::string> workflow_id) const;

 private:
  Result<FlowInput> read_flow_input() const;
  InstalledPackageHandle(lineage::PackageLineageIo lineage, std::filesystem::path root,
                         remote::S3Remote remote, std::shared_ptr<storage::LocalStorage> storage)
      : lineage_(std::move(lineage)), root_(std::move(root)), remote_(std::move(remote)), storage_(std::move(storage)) {}

  lineage::PackageLineageIo lineage_;
  std::filesystem::path root_;
  remote::S3Remote remote_;
  std::shared_ptr<storage::LocalStorage> storage_;
};

}  // namespace zelto::api

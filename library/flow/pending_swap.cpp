#include "flow/pending_swap.hpp"

#include <cerrno>

#include "json/record.hpp"
#include "json/write.hpp"
#include "paths/paths.hpp"
#include "uri/json.hpp"

namespace zelto::flow {
namespace {

struct BeganFrom {
  std::string remote;
  std::string base_hash;
  std::optional<std::string> commit;
};

struct Stored {
  std::size_t flow = 0;
  Namespace namespace_;
  uri::ManifestUri target;
  BeganFrom began_from;
};

const json::Record<BeganFrom>& began_from_record() {
  static const auto record = json::Record<BeganFrom>("BeganFrom")
      .required("remote", &BeganFrom::remote, json::string())
      .required("base_hash", &BeganFrom::base_hash, json::string())
      .optional("commit", &BeganFrom::commit, json::optional(json::string()));
  return record;
}

const json::Record<Stored>& stored_record() {
  static const auto record = json::Record<Stored>("PendingSwap")
      .required("flow", &Stored::flow, json::variant({"pull", "reset"}))
      .required("namespace", &Stored::namespace_, uri::namespace_reader())
      .required("target", &Stored::target, uri::manifest_uri_record().reader())
      .required("began_from", &Stored::began_from, began_from_record().reader());
  return record;
}

}  // namespace

std::string_view swap_flow_name(SwapFlow flow) { return flow == SwapFlow::Pull ? "pull" : "reset"; }

PendingSwap PendingSwap::begin(SwapFlow flow, const Namespace& ns, const lineage::PackageLineage& lineage,
                               uri::ManifestUri target) {
  PendingSwap swap;
  swap.flow = flow;
  swap.namespace_ = ns;
  swap.target = std::move(target);
  swap.remote_hash = lineage.remote.hash;
  swap.base_hash = lineage.base_hash;
  if (lineage.commit) swap.commit_hash = lineage.commit->hash;
  return swap;
}

bool PendingSwap::began_from(const lineage::PackageLineage& lineage) const {
  const std::optional<std::string> commit = lineage.commit ? std::optional(lineage.commit->hash) : std::nullopt;
  return lineage.remote.hash == remote_hash && lineage.base_hash == base_hash && commit == commit_hash;
}

bool PendingSwap::ended_in(const lineage::PackageLineage& lineage) const {
  return !lineage.commit && lineage.remote.hash == target.hash && lineage.base_hash == target.hash;
}

Result<std::optional<PendingSwap>> read_pending_swap(storage::LocalStorage& storage, const std::filesystem::path& root,
                                                     const Namespace& ns) {
  // A namespace that names no safe file has no record: none could be written for it.
  auto named = paths::pending_swap_path(root, ns);
  if (!named) return std::optional<PendingSwap>();
  const std::filesystem::path& path = *named;
  auto bytes = storage.read_file(path);
  if (!bytes) {
    if (bytes.error().os_error() == ENOENT) return std::optional<PendingSwap>();
    return fail(std::move(bytes).error());
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  Stored stored = ZELTO_TRY(stored_record().from_slice(text));
  PendingSwap swap;
  swap.flow = stored.flow == 0 ? SwapFlow::Pull : SwapFlow::Reset;
  swap.namespace_ = std::move(stored.namespace_);
  swap.target = std::move(stored.target);
  swap.remote_hash = std::move(stored.began_from.remote);
  swap.base_hash = std::move(stored.began_from.base_hash);
  swap.commit_hash = std::move(stored.began_from.commit);
  if (swap.namespace_ != ns) {
    return fail(Error::text(ErrorKind::Json, "the pending swap record of " + ns.to_string() + " names " +
                                                 swap.namespace_.to_string()));
  }
  return std::optional<PendingSwap>(std::move(swap));
}

Result<void> write_pending_swap(storage::LocalStorage& storage, const std::filesystem::path& root,
                                const PendingSwap& swap) {
  const auto path = ZELTO_TRY(paths::pending_swap_path(root, swap.namespace_));
  json::Value began = json::Value::object();
  began["remote"] = swap.remote_hash;
  began["base_hash"] = swap.base_hash;
  began["commit"] = swap.commit_hash ? json::Value(*swap.commit_hash) : json::Value(nullptr);
  json::Value out = json::Value::object();
  out["flow"] = std::string(swap_flow_name(swap.flow));
  out["namespace"] = swap.namespace_.to_string();
  out["target"] = uri::to_json(swap.target);
  out["began_from"] = std::move(began);
  const std::string text = ZELTO_TRY(json::to_pretty(out));
  return storage.write_file(path, std::string_view(text));
}

Result<void> clear_pending_swap(storage::LocalStorage& storage, const std::filesystem::path& root,
                                const Namespace& ns) {
  auto path = paths::pending_swap_path(root, ns);
  if (!path) return {};  // none could be written for it
  auto removed = storage.remove_file(*path);
  if (!removed && removed.error().os_error() != ENOENT) return removed;
  return {};
}

void leave_out_swapped_files(InstalledPackageStatus& status, const lineage::PackageLineage& lineage,
                             const PendingSwap& swap) {
  if (!swap.began_from(lineage)) return;
  for (const auto& [path, state] : lineage.paths) status.changes.erase(path);
}

}  // namespace zelto::flow

/*
 * Reads, writes and removes the on-disk record of a pull or reset that is swapping working files.
 * Reading parses the JSON into the Stored mirror structs through json::Record descriptions built
 * once as function statics. It then checks the namespace and every file entry before converting to
 * PendingSwap. Writing builds the same shape by hand with json::Value, so the keys in file_json
 * and write_pending_swap must match the records here. A record that fails any check is a Json
 * error. A missing record, or a namespace with no record path, is simply none.
 */
#include "flow/pending_swap.hpp"

#include <cerrno>

#include "checksum/json_form.hpp"
#include "flow/safe_logical_path.hpp"
#include "json/record.hpp"
#include "json/rfc3339.hpp"
#include "json/write.hpp"
#include "lineage/json_form.hpp"
#include "paths/paths.hpp"
#include "uri/json.hpp"

namespace zelto::flow {
namespace {

// Mirrors the "began_from" object; its hashes stay plain strings.
struct BeganFrom {
  std::string remote;
  std::string base_hash;
  std::optional<std::string> commit;
};

// The path stays a plain string until is_safe_logical_path accepts it; only then does it become a
// LogicalPath.
struct StoredFile {
  std::string path;
  std::optional<FoundFile> found;
  std::optional<std::string> staged;
  std::optional<std::string> aside;
};

struct Stored {
  // Index into the {"pull", "reset"} variant list: 0 is pull, 1 is reset.
  std::size_t flow = 0;
  Namespace namespace_;
  std::string working_folder;
  BeganFrom began_from;
  lineage::PackageLineage lineage;
  std::vector<StoredFile> files;
};

const json::Record<BeganFrom>& began_from_record() {
  static const auto record = json::Record<BeganFrom>("BeganFrom")
      .required("remote", &BeganFrom::remote, json::string())
      .required("base_hash", &BeganFrom::base_hash, json::string())
      .optional("commit", &BeganFrom::commit, json::optional(json::string()));
  return record;
}

const json::Record<FoundFile>& found_file_record() {
  static const auto record = json::Record<FoundFile>("FoundFile")
      .required("size", &FoundFile::size, json::u64())
      .required("modified", &FoundFile::modified, json::rfc3339_lenient())
      .optional("hash", &FoundFile::hash, json::optional(checksum::multihash_hex_reader()));
  return record;
}

const json::Record<StoredFile>& stored_file_record() {
  // The key names "found", "staged" and "aside" are required, but each value may be null. A file
  // entry that leaves one of these keys out is refused.
  static const auto record = json::Record<StoredFile>("SwapFile")
      .required("path", &StoredFile::path, json::string())
      .required("found", &StoredFile::found, json::optional(found_file_record().reader()))
      .required("staged", &StoredFile::staged, json::optional(json::string()))
      .required("aside", &StoredFile::aside, json::optional(json::string()));
  return record;
}

const json::Record<Stored>& stored_record() {
  static const auto record = json::Record<Stored>("PendingSwap")
      .required("flow", &Stored::flow, json::variant({"pull", "reset"}))
      .required("namespace", &Stored::namespace_, uri::namespace_reader())
      .required("working_folder", &Stored::working_folder, json::string())
      .required("began_from", &Stored::began_from, began_from_record().reader())
      .required("lineage", &Stored::lineage, lineage::package_lineage_record().reader())
      .required("files", &Stored::files, json::list(stored_file_record().reader()));
  return record;
}

// A name that the swap itself gave a file beside a working file: nothing else may be renamed or
// removed through a record.
bool is_own_name(const std::optional<std::string>& name) {
  // No name (null) passes. A name passes only if it has no '/' and storage recognises it as
  // temporary, so "../x" or "a/b" is refused.
  return !name || (name->find('/') == std::string::npos && storage::is_temporary_name(*name));
}

Error unreadable(const Namespace& ns, std::string_view why) {
  return Error::text(ErrorKind::Json, "the pending swap record of " + ns.to_string() + " " + std::string(why));
}

// JSON text cannot carry a path that is not UTF-8, so such a path fails the whole write instead of
// being written altered.
Result<json::Value> file_json(const SwapFile& file) {
  if (!file.path.is_valid_utf8()) {
    return fail(Error::text(ErrorKind::Json, "path contains invalid UTF-8 characters: " + file.path.display()));
  }
  json::Value out = json::Value::object();
  out["path"] = file.path.text();
  if (file.found) {
    json::Value found = json::Value::object();
    found["size"] = file.found->size;
    found["modified"] = json::format_rfc3339(file.found->modified);
    // Written as multihash hex, the form multihash_hex_reader reads back.
    found["hash"] = file.found->hash ? json::Value(file.found->hash->to_hex()) : json::Value(nullptr);
    out["found"] = std::move(found);
  } else {
    out["found"] = nullptr;
  }
  out["staged"] = file.staged ? json::Value(*file.staged) : json::Value(nullptr);
  out["aside"] = file.aside ? json::Value(*file.aside) : json::Value(nullptr);
  return out;
}

}  // namespace

// Every value other than Pull is named "reset".
std::string_view swap_flow_name(SwapFlow flow) { return flow == SwapFlow::Pull ? "pull" : "reset"; }

bool PendingSwap::began_from(const lineage::PackageLineage& lineage) const {
  // A pending commit is compared by its hash alone.
  const std::optional<std::string> commit = lineage.commit ? std::optional(lineage.commit->hash) : std::nullopt;
  // All three must match. latest_hash is left out because a status run may refresh it while the
  // swap is pending.
  return lineage.remote.hash == remote_hash && lineage.base_hash == base_hash && commit == commit_hash;
}

Result<std::optional<PendingSwap>> read_pending_swap(storage::LocalStorage& storage, const std::filesystem::path& root,
                                                     const Namespace& ns) {
  // A namespace that names no safe file has no record: none could be written for it.
  auto named = paths::pending_swap_path(root, ns);
  if (!named) return std::optional<PendingSwap>();
  auto bytes = storage.read_file(*named);
  if (!bytes) {
    // Only a missing file means no record; any other read error is returned.
    if (bytes.error().os_error() == ENOENT) return std::optional<PendingSwap>();
    return fail(std::move(bytes).error());
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  Stored stored = ZELTO_TRY(stored_record().from_slice(text));
  // A record for another namespace under this one's path is refused, not taken.
  if (stored.namespace_ != ns) return fail(unreadable(ns, "names " + stored.namespace_.to_string()));
  PendingSwap swap;
  swap.flow = stored.flow == 0 ? SwapFlow::Pull : SwapFlow::Reset;
  swap.namespace_ = std::move(stored.namespace_);
  swap.working_folder = std::move(stored.working_folder);
  swap.remote_hash = std::move(stored.began_from.remote);
  swap.base_hash = std::move(stored.began_from.base_hash);
  swap.commit_hash = std::move(stored.began_from.commit);
  swap.lineage = std::move(stored.lineage);
  for (auto& file : stored.files) {
    // Each entry must have a safe path and swap-made names. `found` and `aside` must be both
    // present or both absent. An entry with neither `found` nor `staged` would change nothing and
    // is refused.
    if (!is_safe_logical_path(file.path) || !is_own_name(file.staged) || !is_own_name(file.aside) ||
        file.found.has_value() != file.aside.has_value() || (!file.found && !file.staged)) {
      return fail(unreadable(ns, "names a file it cannot have made"));
    }
    swap.files.push_back(SwapFile{manifest::LogicalPath(std::move(file.path)), std::move(file.found),
                                  std::move(file.staged), std::move(file.aside)});
  }
  return std::optional<PendingSwap>(std::move(swap));
}

Result<storage::Placed> write_pending_swap(storage::LocalStorage& storage, const std::filesystem::path& root,
                                           const PendingSwap& swap) {
  // Here a namespace without a record path fails the write, while reading and clearing treat it as
  // having no record.
  const auto path = ZELTO_TRY(paths::pending_swap_path(root, swap.namespace_));
  json::Value began = json::Value::object();
  began["remote"] = swap.remote_hash;
  began["base_hash"] = swap.base_hash;
  began["commit"] = swap.commit_hash ? json::Value(*swap.commit_hash) : json::Value(nullptr);
  json::Value files = json::Value::array();
  for (const SwapFile& file : swap.files) files.push_back(ZELTO_TRY(file_json(file)));
  json::Value out = json::Value::object();
  out["flow"] = std::string(swap_flow_name(swap.flow));
  out["namespace"] = swap.namespace_.to_string();
  // The folder is stored in its logical-path display form and read back as a plain string.
  out["working_folder"] = manifest::LogicalPath(swap.working_folder.native()).display();
  out["began_from"] = std::move(began);
  out["lineage"] = ZELTO_TRY(lineage::to_json(swap.lineage));
  out["files"] = std::move(files);
  const std::string text = ZELTO_TRY(json::to_pretty(out));
  // replace_file does the temporary-file, flush and rename step that the header describes.
  return storage.replace_file(path, std::string_view(text));
}

Result<void> clear_pending_swap(storage::LocalStorage& storage, const std::filesystem::path& root,
                                const Namespace& ns) {
  auto path = paths::pending_swap_path(root, ns);
  if (!path) return {};  // none could be written for it
  auto removed = storage.remove_file(*path);
  // A record that is already gone counts as success, so clearing twice does not fail.
  if (!removed && removed.error().os_error() != ENOENT) return removed;
  return {};
}

}  // namespace zelto::flow

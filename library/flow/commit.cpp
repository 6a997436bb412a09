/*
 * Commits a package's status changes. Each added or modified file is checked against its status
 * row and copied into the object store under its digest, and its path state is recorded in the
 * lineage. Removed files leave the lineage and the manifest. The surviving and new rows are merged
 * with the old manifest's records, sorted by name and built into a new manifest in the namespace's
 * installed manifests folder. The lineage's commit state then moves to the new top hash, with the
 * previous commit's history kept in front of it.
 */
#include "flow/commit.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <vector>

#include "core/debug.hpp"
#include "core/log.hpp"
#include "flow/object_store.hpp"
#include "flow/safe_logical_path.hpp"
#include "flow/temporary_sweep.hpp"
#include "manifest_io/build.hpp"
#include "paths/paths.hpp"
#include "uri/file_url.hpp"
#include "uri/url.hpp"

namespace zelto::flow {
namespace {

using manifest::LogicalPath;
using manifest::Row;
using status::Change;

// Renders the user meta as Some(...) or None for the opening log line.
std::string user_meta_debug(const std::optional<json::Value>& meta) {
  return meta ? "Some(" + manifest::json_debug(*meta) + ")" : std::string("None");
}

}  // namespace

manifest::Header commit_header(const std::string& message, std::optional<json::Value> user_meta,
                               const std::optional<manifest::Workflow>& workflow) {
  manifest::Header header;
  header.info = json::Value::object();
  header.info["message"] = message;
  // message, version and workflow are always written; workflow is JSON null when none is given.
  header.info["version"] = "v0";
  header.info["workflow"] = workflow ? workflow->to_value() : json::Value(nullptr);
  // An object's members are moved out, sorted by key, and inserted into a fresh object in that
  // order; stable_sort keeps equal keys in their input order. A non-object meta, or none, is
  // stored as given.
  if (user_meta && user_meta->is_object()) {
    std::vector<std::pair<std::string, json::Value>> members;
    for (auto& [key, value] : user_meta->items()) members.emplace_back(key, std::move(value));
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    json::Value sorted = json::Value::object();
    for (auto& [key, value] : members) sorted[key] = std::move(value);
    header.meta = std::move(sorted);
  } else {
    header.meta = std::move(user_meta);
  }
  return header;
}

Result<Row> copy_to_objects(const Row& row, const LogicalPath& change_key, lineage::PackageLineage& lineage,
                            const std::filesystem::path& working_dir, const std::filesystem::path& root,
                            storage::LocalStorage& storage) {
  log::debug(kCommitTarget, "⏳ Creating immutable object copy for: {}", change_key.display());
  // The object path is derived from the row's digest, so files with equal content map to one
  // object.
  const auto object = ZELTO_TRY(paths::object_path(root, row.hash.digest()));
  auto url = uri::file_url_from_path(object);
  if (!url) {
    return fail(Error::text(ErrorKind::Commit, fmt::format("Failed to create URL from {}", debug_quote(object.string()))));
  }
  // The committed row keeps the status row's hash and size, but takes the change key as its name
  // and the object's file URL as its place.
  Row committed = row;
  committed.name = change_key;
  committed.place = url->to_string();

  // The working file is read through a checksum reader and checked against the row's size and
  // hash; content that changed after the status run fails with kind Commit and the `what` text.
  const auto source = ZELTO_TRY(working_file_path(storage, working_dir, change_key, ErrorKind::Commit));
  const std::string what = fmt::format("the content of {} changed since the status run", change_key.debug());
  auto file = ZELTO_TRY(storage.open_file(source));
  checksum::FileReader reader(*file);
  if (storage.exists(object)) {
    log::debug(kCommitTarget, "✔️ Object already exists in storage: {}", object.string());
    ZELTO_TRY_VOID(check_content(reader, row.size, row.hash, ErrorKind::Commit, what));
    // The committed row names the stored object (a push uploads it), so it must hold this content;
    // one that does not (damaged, or stored for the other hash kind) is replaced from the file.
    if (!ZELTO_TRY(object_holds(storage, object, row.size, row.hash))) {
      log::warn(kCommitTarget, "❌ Object {} does not hold the content of {}: storing it again", object.string(),
                change_key.display());
      // The first reader was used up by check_content, so a new handle is opened for the copy.
      auto again = ZELTO_TRY(storage.open_file(source));
      checksum::FileReader again_reader(*again);
      ZELTO_TRY_VOID(
          store_checked_object(storage, object, again_reader, row.size, row.hash, ErrorKind::Commit, what));
    }
  } else {
    log::debug(kCommitTarget, "⏳ Copying file to objects directory: {}", object.string());
    ZELTO_TRY_VOID(storage.create_dir_all(object.parent_path()));
    ZELTO_TRY_VOID(store_checked_object(storage, object, reader, row.size, row.hash, ErrorKind::Commit, what));
    log::debug(kCommitTarget, "✔️ File copied successfully");
  }
  file.reset();

  // The path state pairs the file's modification time, read after the copy, with the row's hash.
  const UtcTime modified = ZELTO_TRY(storage.modified(source));
  lineage::PathState state{modified, row.hash};
  if (auto found = lineage.paths.find(change_key); found != lineage.paths.end()) {
    found->second = std::move(state);  // the key keeps its stored form
  } else {
    lineage.paths.emplace(change_key, std::move(state));
  }
  return committed;
}

Result<lineage::PackageLineage> commit(lineage::PackageLineage lineage, const std::filesystem::path& working_dir,
                                       const Namespace& ns, const std::string& message,
                                       std::optional<json::Value> user_meta,
                                       std::optional<manifest::Workflow> workflow,
                                       const InstalledPackageStatus& status, const manifest::Table& manifest,
                                       const std::filesystem::path& root, storage::LocalStorage& storage,
                                       const Clock& clock) {
  log::info(kCommitTarget, "⏳ Starting commit with message \"{}\" and user_meta `{}`", message, user_meta_debug(user_meta));
  std::unordered_set<LogicalPath> removed;
  std::map<LogicalPath, Row> modified;
  std::vector<Row> added;

  // Copies into the store go through temporary files; a commit killed part-way leaves one, which the
  // next commit that stores anything removes.
  const bool stores = std::any_of(status.changes.begin(), status.changes.end(),
                                  [](const auto& entry) { return entry.second.kind != Change::Kind::Removed; });
  // The sweep runs only when some change stores an object; a commit that only removes files leaves
  // the objects folder alone.
  if (stores) TemporarySweep(storage, kCommitTarget).folder(paths::objects_dir(root));

  for (const auto& [key, change] : status.changes) {
    log::debug(kCommitTarget, "Processing change type {} for: {}", change.debug(), key.display());
    switch (change.kind) {
      case Change::Kind::Added:
        // An added path already recorded in the old manifest is refused. Objects copied for
        // changes handled before it are not removed.
        if (manifest.contains_record(change.row.name)) {
          return fail(Error::text(ErrorKind::Commit, fmt::format("Trying to add a file that is already in the "
                                                                 "manifest: \"{}\"",
                                                                 change.row.name.display())));
        }
        added.push_back(ZELTO_TRY(copy_to_objects(change.row, key, lineage, working_dir, root, storage)));
        break;
      case Change::Kind::Modified:
        // insert_or_assign keeps one row per change key.
        modified.insert_or_assign(key, ZELTO_TRY(copy_to_objects(change.row, key, lineage, working_dir, root, storage)));
        break;
      case Change::Kind::Removed:
        lineage.paths.erase(change.row.name);
        removed.insert(change.row.name);
        break;
    }
  }

  manifest::Header header = commit_header(message, std::move(user_meta), workflow);
  log::debug(kCommitTarget, "⏳ Building new manifest with {} removed, {} modified, {} new files", removed.size(),
             modified.size(), added.size());

  // Added rows come first. Old records follow unless removed, replaced by their modified row where
  // one exists, and a record that failed to read aborts the commit.
  std::vector<Row> rows = std::move(added);
  auto records = manifest.records();
  while (auto batch = records.next()) {
    for (auto& item : *batch) {
      if (!item) return fail(std::move(item).error());
      if (removed.contains(item->name)) continue;
      auto found = modified.find(item->name);
      rows.push_back(found != modified.end() ? found->second : std::move(*item));
    }
  }
  // Sorting by name places added rows among the old ones; for example, an added "b" with old "a"
  // and "c" gives a, b, c.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });

  const auto destination = ZELTO_TRY(paths::installed_manifests_dir(root, ns));
  auto built = ZELTO_TRY(manifest_io::build_manifest(storage, root, destination, std::move(header),
                                                      manifest::RowStream::from_rows(std::move(rows))));
  log::info(kCommitTarget, "✔️New manifest with {} was built in {}", built.top_hash, built.path.string());

  // prev_hashes starts with the previous commit's hash and is followed by that commit's own
  // history. Example: after commits X and Y, the third commit gets [Y, X].
  lineage::CommitState state;
  if (lineage.commit) {
    state.prev_hashes.push_back(lineage.commit->hash);
    for (auto& h : lineage.commit->prev_hashes) state.prev_hashes.push_back(std::move(h));
  }
  // The timestamp comes from the clock passed in, not from the system.
  state.timestamp = clock.now();
  state.hash = std::move(built.top_hash);
  lineage.commit = std::move(state);
  log::info(kCommitTarget, "✔️ Successfully committed changes with hash: {}", lineage.commit->hash);
  return lineage;
}

}  // namespace zelto::flow

#include "flow/reinstall.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <map>
#include <optional>
#include <unordered_set>

#include "checksum/checksum.hpp"
#include "core/log.hpp"
#include "flow/browse.hpp"
#include "flow/install_paths.hpp"
#include "flow/object_store.hpp"
#include "flow/safe_logical_path.hpp"
#include "flow/temporary_sweep.hpp"
#include "flow/working_temporaries.hpp"
#include "manifest_io/parquet_reader.hpp"
#include "paths/paths.hpp"

namespace zelto::flow {
namespace {

namespace fs = std::filesystem;
using manifest::LogicalPath;
using manifest::Row;

// What is at a working file's name now.
struct SeenFile {
  enum class Kind { Absent, File, Other } kind = Kind::Absent;
  std::uint64_t size = 0;
  UtcTime modified;
  fs::file_type type = fs::file_type::not_found;
};

Result<SeenFile> look_at(storage::LocalStorage& storage, const fs::path& file) {
  auto meta = storage.link_metadata(file);
  if (!meta) {
    const int err = meta.error().os_error();
    // A file where a folder of the path belongs leaves no file of that name either.
    if (err == ENOENT || err == ENOTDIR) return SeenFile{};
    return fail(std::move(meta).error());
  }
  if (meta->type != fs::file_type::regular) return SeenFile{SeenFile::Kind::Other, 0, meta->modified, meta->type};
  return SeenFile{SeenFile::Kind::File, meta->size, meta->modified, meta->type};
}

// A file that the user or another program replaced by something else: the swap would have to
// remove or rename it, which it never does to what is not a package file.
Error not_a_file(const fs::path& file, fs::file_type type) {
  const bool folder = type == fs::file_type::directory;
  return Error::io_errno(folder ? EISDIR : EINVAL)
      .with_summary(fmt::format("{} is {} where the package has a file; move it away and try again", file.string(),
                                folder ? "a folder" : "a link or a special file"));
}

// Whether the content of `file` hashes like `hash` (and so is that content); a file that is gone is not.
Result<bool> holds_content(storage::LocalStorage& storage, const fs::path& file, std::uint64_t size,
                   const checksum::Multihash& hash) {
  auto held = object_holds(storage, file, size, hash);
  if (!held && held.error().os_error() == ENOENT) return false;
  return held;
}

// Whether the file, as `seen`, is still what the swap found there. The size and modification time
// decide when they are the same; a file that was only touched is recognised by its content.
Result<bool> still_found(storage::LocalStorage& storage, const fs::path& file, const SeenFile& seen, const FoundFile& found) {
  if (seen.kind != SeenFile::Kind::File || seen.size != found.size) return false;
  if (seen.modified == found.modified) return true;
  return holds_content(storage, file, found.size, found.hash);
}

// The file's content hash, of the kind of `like` when there is one (then comparable with it), else
// the chunked kind that every upload reports.
Result<checksum::Multihash> hash_of_file(storage::LocalStorage& storage, const fs::path& file,
                                         const std::optional<Row>& like, std::uint64_t size) {
  auto opened = ZELTO_TRY(storage.open_file(file));
  checksum::FileReader reader(*opened);
  if (like) return hash_like(like->hash, reader, size);
  return checksum::hash_sha256_chunked(reader, size);
}

// The temporary files that a swap made or moved aside, beside the working files.
fs::path beside(const fs::path& file, const std::string& name) { return file.parent_path() / name; }

bool is_there(storage::LocalStorage& storage, const fs::path& file) {
  auto meta = storage.link_metadata(file);
  return meta && meta->type == fs::file_type::regular;
}

// Removes a file the swap no longer needs; only logged when it cannot: the library's temporary
// files are never read as the user's, and a sweep takes them later.
void remove_quietly(storage::LocalStorage& storage, const fs::path& file) {
  auto removed = storage.remove_file(file);
  if (!removed && removed.error().os_error() != ENOENT) {
    log::warn(kReinstallTarget, "❌ Could not remove {}: {}", file.string(), removed.error().message());
  }
}

Error changed_while_running(SwapFlow flow, const LogicalPath& path) {
  return Error::text(ErrorKind::Package,
                     fmt::format("{} changed while the {} was running", path.display(), swap_flow_name(flow)));
}

// --- Steps 1 to 3 -----------------------------------------------------------------------------

struct LookedAt {
  LogicalPath path;
  fs::path file;
  std::optional<FoundFile> found;
};

// Step 1: every installed path, with what is there now.
Result<std::vector<LookedAt>> look_at_installed(SwapFlow flow, const lineage::PackageLineage& lineage,
                                              const fs::path& working_dir, const manifest::Table& current,
                                              storage::LocalStorage& storage) {
  std::vector<LookedAt> out;
  for (const auto& path : installed_paths(lineage)) {
    fs::path file = ZELTO_TRY(working_file_path(storage, working_dir, path, ErrorKind::Uninstall));
    const SeenFile seen = ZELTO_TRY(look_at(storage, file));
    if (seen.kind == SeenFile::Kind::Other) return fail(not_a_file(file, seen.type));
    std::optional<FoundFile> found;
    if (seen.kind == SeenFile::Kind::File) {
      const auto row = current.get_record(path);
      // A pull runs only when its status run found every file as the current manifest has it; a
      // reset takes the files as they are, edited or not.
      checksum::Multihash hash =
          flow == SwapFlow::Pull && row ? row->hash : ZELTO_TRY(hash_of_file(storage, file, row, seen.size));
      found = FoundFile{seen.size, seen.modified, std::move(hash)};
    }
    out.push_back(LookedAt{path, std::move(file), std::move(found)});
  }
  return out;
}

// Removes every copy staged so far when the swap does not go ahead.
class StagedCopies {
 public:
  explicit StagedCopies(storage::LocalStorage& storage) : storage_(storage) {}
  StagedCopies(const StagedCopies&) = delete;
  StagedCopies& operator=(const StagedCopies&) = delete;
  ~StagedCopies() {
    for (const auto& file : files_) remove_quietly(storage_, file);
  }
  void add(fs::path file) { files_.push_back(std::move(file)); }
  // The swap took them over.
  void release() { files_.clear(); }

 private:
  storage::LocalStorage& storage_;
  std::vector<fs::path> files_;
};

// A folder that a file will leave without another taking its name: renaming in it must be allowed.
// `probe` is the noted temporary name beside `file` that the test makes and removes.
Result<void> try_writing_in(storage::LocalStorage& storage, const fs::path& file, const fs::path& probe) {
  auto made = ZELTO_TRY(storage.create_pending_as(file, probe));
  made.discard();
  return {};
}

// A working file that changes, with where it is.
struct SwapChange {
  SwapFile record;
  fs::path file;
};

struct StagedSwap {
  std::vector<SwapChange> changes;  // in path order
  lineage::PathMap paths;       // the lineage's paths after the swap
  std::vector<LogicalPath> reinstalled;
};

// Steps 2 and 3. The temporary names of the copies, the probes and the files moved aside are noted
// (in `note`, which the caller holds until the swap is done) before the first of them is made.
Result<StagedSwap> stage(const SwapRequest& request, std::vector<LookedAt> looked, const Namespace& ns,
                     const fs::path& working_dir, const fs::path& root, storage::LocalStorage& storage,
                     const remote::S3Remote& remote, StagedCopies& copies, std::optional<TemporariesNote>& note) {
  const std::string_view log_target = request.log_target;
  log::debug(log_target, "⏳ Caching remote manifest");
  const manifest::Table table = ZELTO_TRY(browse(root, storage, remote, request.target));

  log::debug(log_target, "⏳ Installing cached manifest");
  uri::ManifestUri installed = request.target;
  installed.namespace_ = ns;
  ZELTO_TRY_VOID(paths::install_cached_manifest(storage, root, installed));
  if (request.flow == SwapFlow::Reset) log::debug(log_target, "✔️ Manifest installed successfully");

  log::debug(log_target, "⏳ Checking which paths to reinstall");
  std::vector<std::optional<Row>> rows;
  rows.reserve(looked.size());
  for (const LookedAt& at : looked) {
    rows.push_back(table.get_record(at.path));
    if (rows.back()) {
      log::debug(log_target, "✔️ Will reinstall path: {}", at.path.display());
    } else if (request.flow == SwapFlow::Pull) {
      log::warn(log_target, "❌ Path no longer exists in manifest: {}", at.path.display());
    } else {
      log::debug(log_target, "ℹ️ Path no longer exists in manifest: {}", at.path.display());
    }
  }

  // What each path needs: a staged copy of the revision's content where it changes, the name that
  // the file found there moves aside to while it is replaced or dropped, and a probe of each folder
  // that a file only leaves (one that gets a copy takes a new name anyway).
  std::vector<std::optional<fs::path>> staged_names(looked.size());
  std::vector<std::optional<fs::path>> aside_names(looked.size());
  std::vector<std::optional<fs::path>> probe_names(looked.size());
  std::unordered_set<std::string> writable;  // folders known to take a new name
  for (std::size_t i = 0; i < looked.size(); ++i) {
    const bool changes = rows[i] && !(looked[i].found && looked[i].found->hash == rows[i]->hash);
    if (changes) {
      staged_names[i] = storage::temporary_path_for(looked[i].file);
      writable.insert(looked[i].file.parent_path().string());
    }
    if (looked[i].found && (changes || !rows[i])) aside_names[i] = storage::temporary_path_for(looked[i].file);
  }
  std::vector<fs::path> noted;
  for (std::size_t i = 0; i < looked.size(); ++i) {
    for (const auto& name : {staged_names[i], aside_names[i]}) {
      if (name) noted.push_back(*name);
    }
    if (!rows[i] && looked[i].found && writable.insert(looked[i].file.parent_path().string()).second) {
      probe_names[i] = storage::temporary_path_for(looked[i].file);
      noted.push_back(*probe_names[i]);
    }
  }
  if (!noted.empty()) note.emplace(ZELTO_TRY(TemporariesNote::begin(storage, root, ns, working_dir, noted)));

  StagedSwap out;
  storage::FolderSyncs syncs(storage);
  TemporarySweep sweep(storage, log_target);
  for (std::size_t i = 0; i < looked.size(); ++i) {
    LookedAt& at = looked[i];
    const std::optional<Row>& row = rows[i];
    std::optional<std::string> aside;
    if (aside_names[i]) aside = aside_names[i]->filename().string();
    if (!row) {
      if (!at.found) continue;  // dropped, and already gone
      if (probe_names[i]) ZELTO_TRY_VOID(try_writing_in(storage, at.file, *probe_names[i]));
      out.changes.push_back(SwapChange{SwapFile{at.path, std::move(at.found), std::nullopt, std::move(aside)}, at.file});
      continue;
    }
    out.reinstalled.push_back(row->name);
    if (!staged_names[i]) {
      // Already the revision's content: left as it is.
      out.paths.insert_or_assign(row->name, lineage::PathState{at.found->modified, row->hash});
      continue;
    }
    ZELTO_TRY_VOID(storage.create_dir_all(at.file.parent_path()));
    auto copy = ZELTO_TRY(
        copy_row_beside(storage, syncs, sweep, remote, request.target.catalog, root, *row, at.file, *staged_names[i]));
    const fs::path staged = ZELTO_TRY(copy.keep(syncs));
    copies.add(staged);
    const UtcTime modified = ZELTO_TRY(storage.modified(staged));
    // Stored under the row's name as the manifest writes it.
    out.paths.insert_or_assign(row->name, lineage::PathState{modified, row->hash});
    out.changes.push_back(
        SwapChange{SwapFile{at.path, std::move(at.found), staged.filename().string(), std::move(aside)}, at.file});
  }
  ZELTO_TRY_VOID(syncs.sync());
  ZELTO_TRY_VOID(install_manifest_with_local_places(table, out.reinstalled, ns, root, storage));
  return out;
}

// --- Step 4 -----------------------------------------------------------------------------------

// How far the moves of step 4 got for one file.
struct MovedFile {
  bool aside = false;   // the found file went to its aside name
  bool placed = false;  // the staged copy took the file's name
};

// Moves back what step 4 moved, last first; false when a move fails (the record then stays, and the
// next opening of the package finishes the swap instead).
bool move_back(storage::LocalStorage& storage, const std::vector<SwapChange>& changes, const std::vector<MovedFile>& moved) {
  for (std::size_t i = moved.size(); i-- > 0;) {
    const SwapChange& change = changes[i];
    if (moved[i].placed && !storage.rename(change.file, beside(change.file, *change.record.staged))) return false;
    if (moved[i].aside && !storage.rename(beside(change.file, *change.record.aside), change.file)) return false;
  }
  return true;
}

Result<void> move_files(SwapFlow flow, storage::LocalStorage& storage, const std::vector<SwapChange>& changes,
                        std::vector<MovedFile>& moved) {
  storage::FolderSyncs syncs(storage);
  for (const SwapChange& change : changes) {
    const SwapFile& file = change.record;
    const SeenFile seen = ZELTO_TRY(look_at(storage, change.file));
    const bool as_found = file.found ? ZELTO_TRY(still_found(storage, change.file, seen, *file.found))
                                     : seen.kind == SeenFile::Kind::Absent;
    if (!as_found) return fail(changed_while_running(flow, file.path));
    MovedFile& done = moved.emplace_back();
    if (file.aside) {
      ZELTO_TRY_VOID(storage.rename(change.file, beside(change.file, *file.aside)));
      done.aside = true;
    }
    if (file.staged) {
      ZELTO_TRY_VOID(storage.rename(beside(change.file, *file.staged), change.file));
      done.placed = true;
    }
    syncs.add_folder_of(change.file);
  }
  return syncs.sync();
}

Result<lineage::PackageLineage> commit_swap(const SwapRequest& request, const PendingSwap& swap,
                                            const std::vector<SwapChange>& changes, std::size_t collected,
                                            const lineage::PackageLineageIo& io, const fs::path& root,
                                            storage::LocalStorage& storage, StagedCopies& copies) {
  const std::string_view log_target = request.log_target;
  ZELTO_TRY_VOID(storage.create_parent_dirs(paths::swap_lock_path(root)));
  const auto lock = ZELTO_TRY(storage.lock_file(paths::swap_lock_path(root)));
  ZELTO_TRY_VOID(write_pending_swap(storage, root, swap));
  log::debug(log_target, "⏳ Uninstalling {} paths", collected);
  log::debug(log_target, "⏳ Updating lineage hashes");
  if (request.flow == SwapFlow::Reset) log::debug(log_target, "✔️ Updated lineage to latest hash: {}", request.target.hash);
  log::info(log_target, "⏳ Reinstalling {} paths", swap.lineage.paths.size());

  std::vector<MovedFile> moved;
  auto written = [&]() -> Result<lineage::PackageLineage> {
    ZELTO_TRY_VOID(move_files(request.flow, storage, changes, moved));
    return lineage::write_package_lineage(storage, io, swap.lineage);
  }();
  if (!written) {
    // Nothing is lost by going back: every file is where it was and data.json was not written.
    if (move_back(storage, changes, moved)) {
      (void)clear_pending_swap(storage, root, swap.namespace_);
    } else {
      copies.release();
      log::warn(kReinstallTarget, "❌ Could not move the files of the failed {} of {} back; opening the package finishes it",
                swap_flow_name(request.flow), swap.namespace_.to_string());
    }
    return fail(std::move(written).error());
  }
  copies.release();
  // The swap has taken effect; what follows only tidies up, and the next opening of the package does
  // it when this cannot.
  for (const SwapChange& change : changes) {
    if (change.record.aside) remove_quietly(storage, beside(change.file, *change.record.aside));
  }
  if (auto cleared = clear_pending_swap(storage, root, swap.namespace_); !cleared) {
    log::warn(kReinstallTarget, "❌ Could not remove the swap record of {}: {}", swap.namespace_.to_string(),
              cleared.error().message());
  }
  return std::move(*written);
}

// --- Finishing ----------------------------------------------------------------------------------

class SwapFinisher {
 public:
  SwapFinisher(const PendingSwap& swap, const fs::path& root, storage::LocalStorage& storage, const remote::S3Remote& remote)
      : swap_(swap), root_(root), storage_(storage), remote_(remote), syncs_(storage), sweep_(storage, kReinstallTarget) {}

  // Brings one file to the revision's content, unless the user wrote it after the stop.
  Result<void> complete(const SwapFile& file, bool lineage_written) {
    const fs::path path = ZELTO_TRY(working_file_path(storage_, swap_.working_folder, file.path, ErrorKind::Uninstall));
    const SeenFile seen = ZELTO_TRY(look_at(storage_, path));
    const bool staged = file.staged && is_there(storage_, beside(path, *file.staged));
    const bool aside = file.aside && is_there(storage_, beside(path, *file.aside));
    // data.json is written only once every file has moved: what is there now is the revision's or
    // the user's.
    if (lineage_written) return {};
    if (aside) {
      // The found file moved aside: its copy takes the name unless the user put a file there since.
      if (!file.staged) return {};
      if (seen.kind == SeenFile::Kind::Absent) return place(file, path, staged);
      if (staged) keep(file);
      return {};
    }
    if (file.found) {
      if (!ZELTO_TRY(still_found(storage_, path, seen, *file.found))) {
        if (seen.kind != SeenFile::Kind::Absent) keep(file);
        return {};
      }
      ZELTO_TRY_VOID(storage_.rename(path, beside(path, *file.aside)));
      syncs_.add_folder_of(path);
      if (!file.staged) return {};
      return place(file, path, staged);
    }
    if (seen.kind == SeenFile::Kind::Absent) return place(file, path, staged);
    if (staged || !ZELTO_TRY(holds_revisions(file, path))) keep(file);
    return {};
  }

  // The swap's own files that are left over.
  void tidy(const SwapFile& file) {
    auto path = working_file_path(storage_, swap_.working_folder, file.path, ErrorKind::Uninstall);
    if (!path) return;
    if (file.aside) remove_quietly(storage_, beside(*path, *file.aside));
    if (file.staged) remove_quietly(storage_, beside(*path, *file.staged));
  }

  // Puts back what a swap that is not to be finished had moved aside, and drops its copies.
  void undo(const SwapFile& file) {
    auto path = working_file_path(storage_, swap_.working_folder, file.path, ErrorKind::Uninstall);
    if (!path) return;
    if (file.aside && is_there(storage_, beside(*path, *file.aside))) {
      auto seen = look_at(storage_, *path);
      if (seen && seen->kind == SeenFile::Kind::Absent) (void)storage_.rename(beside(*path, *file.aside), *path);
    }
    tidy(file);
  }

  Result<void> sync() { return syncs_.sync(); }

 private:
  void keep(const SwapFile& file) {
    log::info(kReinstallTarget, "ℹ️ Keeping {}: it was changed after the {} stopped", file.path.display(),
              swap_flow_name(swap_.flow));
  }

  // The revision's row of the file, from the installed manifest that the swap installed.
  Result<Row> row_of(const SwapFile& file) {
    if (!target_) {
      const auto path = ZELTO_TRY(paths::installed_manifest_path(root_, swap_.namespace_, swap_.lineage.remote.hash));
      target_ = ZELTO_TRY(manifest_io::read_parquet_manifest(storage_, path));
    }
    auto row = target_->get_record(file.path);
    if (!row) {
      return fail(Error::text(ErrorKind::ManifestPath,
                              fmt::format("path {} not found in installed manifest", file.path.display())));
    }
    return std::move(*row);
  }

  Result<bool> holds_revisions(const SwapFile& file, const fs::path& path) {
    const Row row = ZELTO_TRY(row_of(file));
    return holds_content(storage_, path, row.size, row.hash);
  }

  // The staged copy takes the file's name; when it is gone, a new one is made from the stores.
  Result<void> place(const SwapFile& file, const fs::path& path, bool staged) {
    syncs_.add_folder_of(path);
    if (staged) return storage_.rename(beside(path, *file.staged), path);
    const Row row = ZELTO_TRY(row_of(file));
    ZELTO_TRY_VOID(storage_.create_dir_all(path.parent_path()));
    auto copy = ZELTO_TRY(copy_row_beside(storage_, syncs_, sweep_, remote_, swap_.lineage.remote.catalog, root_, row, path,
                                          storage::temporary_path_for(path)));
    return copy.commit(syncs_);
  }

  const PendingSwap& swap_;
  const fs::path& root_;
  storage::LocalStorage& storage_;
  const remote::S3Remote& remote_;
  storage::FolderSyncs syncs_;
  TemporarySweep sweep_;
  std::optional<manifest::Table> target_;
};

Result<void> drop_unreadable(storage::LocalStorage& storage, const fs::path& root, const Namespace& ns,
                             const Error& why) {
  log::warn(kReinstallTarget, "❌ Dropping the pending swap record of {}, which cannot be read: {}", ns.to_string(),
            why.message());
  return clear_pending_swap(storage, root, ns);
}

}  // namespace

std::vector<LogicalPath> installed_paths(const lineage::PackageLineage& lineage) {
  std::vector<LogicalPath> out;
  out.reserve(lineage.paths.size());
  for (const auto& [path, state] : lineage.paths) out.push_back(path);
  return out;
}

Result<lineage::PackageLineage> swap_to_revision(const SwapRequest& request, lineage::PackageLineage lineage,
                                                 const fs::path& working_dir, const manifest::Table& current,
                                                 const lineage::PackageLineageIo& io, const fs::path& root,
                                                 storage::LocalStorage& storage, const remote::S3Remote& remote) {
  const Namespace& ns = io.namespace_;
  std::vector<LookedAt> looked = ZELTO_TRY(look_at_installed(request.flow, lineage, working_dir, current, storage));
  const std::size_t collected = looked.size();
  // Declared before the copies: it outlives their removal when the swap does not go ahead.
  std::optional<TemporariesNote> note;
  StagedCopies copies(storage);
  StagedSwap staged = ZELTO_TRY(stage(request, std::move(looked), ns, working_dir, root, storage, remote, copies, note));

  PendingSwap swap;
  swap.flow = request.flow;
  swap.namespace_ = ns;
  swap.working_folder = working_dir;
  swap.remote_hash = lineage.remote.hash;
  swap.base_hash = lineage.base_hash;
  if (lineage.commit) swap.commit_hash = lineage.commit->hash;
  lineage.remote = request.target;
  lineage.base_hash = request.target.hash;
  lineage.latest_hash = request.target.hash;
  if (request.flow == SwapFlow::Reset && lineage.commit) {
    // The commit's manifest and objects stay in the data root's stores; only the lineage forgets it.
    log::debug(request.log_target, "⏳ Erasing local commit {}", lineage.commit->hash);
    lineage.commit.reset();
  }
  lineage.paths = std::move(staged.paths);
  swap.lineage = std::move(lineage);
  for (const SwapChange& change : staged.changes) swap.files.push_back(change.record);
  return commit_swap(request, swap, staged.changes, collected, io, root, storage, copies);
}

Result<void> finish_stopped_swap(const lineage::PackageLineageIo& io, const fs::path& root,
                                 storage::LocalStorage& storage, const remote::S3Remote& remote) {
  const Namespace& ns = io.namespace_;
  // Nearly always there is none: a look without the lock tells.
  auto first = read_pending_swap(storage, root, ns);
  if (first && !*first) return {};
  // A live swap holds the lock from its record's write to its removal: its record is not ours.
  ZELTO_TRY_VOID(storage.create_parent_dirs(paths::swap_lock_path(root)));
  const auto lock = ZELTO_TRY(storage.lock_file(paths::swap_lock_path(root)));
  auto record = read_pending_swap(storage, root, ns);
  if (!record) {
    // A record that is not one cannot be finished; a disk that fails to read it may do better later.
    if (record.error().kind() == ErrorKind::Json) return drop_unreadable(storage, root, ns, record.error());
    return fail(std::move(record).error());
  }
  if (!*record) return {};
  const PendingSwap& swap = **record;
  SwapFinisher finisher(swap, root, storage, remote);

  auto read = lineage::read_package_lineage(storage, io);
  if (!read && read.error().kind() != ErrorKind::PackageNotInstalled) return fail(std::move(read).error());
  const bool same_folder = read && read->first == swap.working_folder;
  const bool written = same_folder && read->second == swap.lineage;
  if (!written && !(same_folder && swap.began_from(read->second))) {
    log::warn(kReinstallTarget, "❌ Dropping the pending {} record of {}: the package changed since it began",
              swap_flow_name(swap.flow), ns.to_string());
    for (const SwapFile& file : swap.files) finisher.undo(file);
    return clear_pending_swap(storage, root, ns);
  }

  log::info(kReinstallTarget, "⏳ Finishing the interrupted {} of package {} to {}", swap_flow_name(swap.flow),
            ns.to_string(), swap.lineage.remote.display_short());
  for (const SwapFile& file : swap.files) ZELTO_TRY_VOID(finisher.complete(file, written));
  ZELTO_TRY_VOID(finisher.sync());
  if (!written) ZELTO_TRY(lineage::write_package_lineage(storage, io, swap.lineage));
  for (const SwapFile& file : swap.files) finisher.tidy(file);
  ZELTO_TRY_VOID(clear_pending_swap(storage, root, ns));
  log::info(kReinstallTarget, "✔️ Finished the interrupted {} of package {}", swap_flow_name(swap.flow), ns.to_string());
  return {};
}

}  // namespace zelto::flow

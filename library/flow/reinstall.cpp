#include "flow/reinstall.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <unordered_set>

#include "checksum/checksum.hpp"
#include "core/log.hpp"
#include "core/time_text.hpp"
#include "core/work_pool.hpp"
#include "flow/browse.hpp"
#include "flow/install_paths.hpp"
#include "flow/object_store.hpp"
#include "flow/safe_logical_path.hpp"
#include "flow/status.hpp"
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
  storage::Metadata meta{};

  fs::file_type type() const { return meta.type; }
};

Result<SeenFile> look_at(storage::LocalStorage& storage, const fs::path& file) {
  auto meta = storage.link_metadata(file);
  if (!meta) {
    const int err = meta.error().os_error();
    // A file where a folder of the path belongs leaves no file of that name either.
    if (err == ENOENT || err == ENOTDIR) {
      SeenFile none;
      none.meta.type = fs::file_type::not_found;
      return none;
    }
    return fail(std::move(meta).error());
  }
  const auto kind = meta->type == fs::file_type::regular ? SeenFile::Kind::File : SeenFile::Kind::Other;
  return SeenFile{kind, std::move(*meta)};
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
// decide when they are the same; a file that was only touched is recognised by its content, where
// the swap knew it (a file that a reset replaces whatever it holds is known by its stamps alone).
Result<bool> still_found(storage::LocalStorage& storage, const fs::path& file, const SeenFile& seen, const FoundFile& found) {
  if (seen.kind != SeenFile::Kind::File || seen.meta.size != found.size) return false;
  if (seen.meta.modified == found.modified) return true;
  if (!found.hash) return false;
  return holds_content(storage, file, found.size, *found.hash);
}

// Whether two looks found one file under two names: a move made by a hard link and the removal of
// the old name (storage::LocalStorage::rename_new) that was stopped between the two.
bool two_names(const SeenFile& a, const SeenFile& b) {
  return a.kind == SeenFile::Kind::File && b.kind == SeenFile::Kind::File && storage::same_file(a.meta, b.meta);
}

// The temporary files that a swap made or moved aside, beside the working files.
fs::path beside(const fs::path& file, const std::string& name) { return file.parent_path() / name; }

bool is_there(storage::LocalStorage& storage, const fs::path& file) {
  auto meta = storage.link_metadata(file);
  return meta && meta->type == fs::file_type::regular;
}

// Removes a file the swap no longer needs; only logged when it cannot: the swap noted its names
// before making them, so the status leaves them out and the next opening of the package takes them.
void remove_quietly(storage::LocalStorage& storage, const fs::path& file) {
  auto removed = storage.remove_file(file);
  if (!removed && removed.error().os_error() != ENOENT) {
    log::warn(kReinstallTarget, "❌ Could not remove {}: {}", file.string(), removed.error().message());
  }
}

// The name under which a file of the user's that a swap met under one of its own names is kept
// beside its working file, saying what it is: "a (kept copy).txt", then "a (kept copy 2).txt", ...
fs::path kept_copy_path(const fs::path& working, int n) {
  const std::string stem = working.stem().string();
  const std::string extension = working.extension().string();
  return working.parent_path() /
         (n == 1 ? fmt::format("{} (kept copy){}", stem, extension) : fmt::format("{} (kept copy {}){}", stem, n, extension));
}
constexpr int kKeptCopyNames = 100;

// The one rule by which a swap parts with a working file or a file it moved aside: it is removed or
// replaced only once it is shown to be what the swap made or found. A file that cannot be shown so
// (it changed, or the check or a rename failed) is the user's and is kept here: under a name of its
// own beside its working file, or, where even that rename fails, where it is, taken out of every
// note so that no later cleanup takes it. Either way the user is told where it is.
class KeptFiles {
 public:
  KeptFiles(storage::LocalStorage& storage, const fs::path& root, const Namespace& ns, const fs::path& working_folder,
            TemporariesNote* note)
      : storage_(storage), root_(root), namespace_(ns), working_folder_(working_folder), note_(note) {}

  // `file` holds what may be the user's bytes of `path`, whose working file is `working`.
  void keep(const fs::path& file, const fs::path& working, const LogicalPath& path) {
    Error why = Error::io_errno(EEXIST);
    for (int n = 1; n <= kKeptCopyNames; ++n) {
      const fs::path named = kept_copy_path(working, n);
      auto moved = storage_.rename_new(file, named);
      if (moved) {
        log::warn(kReinstallTarget, "❌ Keeping {} as {}: it may hold changes of the user's", path.display(),
                  named.string());
        notes_.push_back(fmt::format("A copy of {} that may hold your changes was kept as {}.", path.display(),
                                     shown(named)));
        return;
      }
      why = std::move(moved).error();
      if (why.os_error() != EEXIST) break;
    }
    if (note_ != nullptr) {
      note_->forget(file);
    } else {
      forget_in_dead_notes(storage_, root_, namespace_, file);
    }
    log::warn(kReinstallTarget, "❌ Keeping {} as {}, which could not be renamed: {}", path.display(), file.string(),
              why.message());
    notes_.push_back(fmt::format("A copy of {} that may hold your changes stays as {}: it could not be given a name "
                                 "of its own ({}).",
                                 path.display(), shown(file), why.message()));
  }

  // A file that the user put at `path` stays there instead of the revision's (the page shows it).
  void log_kept(SwapFlow flow, const LogicalPath& path, std::string_view when) const {
    log::info(kReinstallTarget, "ℹ️ Keeping {}: it was changed {} the {} {}", path.display(), when, swap_flow_name(flow),
              when == "after" ? "stopped" : "was running");
  }

  const std::vector<std::string>& notes() const { return notes_; }

 private:
  std::string shown(const fs::path& file) const { return file.lexically_relative(working_folder_).generic_string(); }

  storage::LocalStorage& storage_;
  const fs::path& root_;
  const Namespace& namespace_;
  const fs::path& working_folder_;
  TemporariesNote* note_;  // the live flow's, or none: finishing a stopped one
  std::vector<std::string> notes_;
};

// A file of the user's that a swap holds under `file` goes back to its working file's name
// (never over another), or is kept beside it.
void put_back(storage::LocalStorage& storage, const fs::path& file, const fs::path& working, const LogicalPath& path,
              KeptFiles& kept) {
  if (!storage.rename_new(file, working)) kept.keep(file, working, path);
}

// Moves the swap's own copy at the working file's name `working` out of the way to the free name
// `to`, and tells whether what moved is that copy (`is_ours` looks at it there, where nobody
// writes). What is not (the user saved the name meanwhile) goes back or is kept, and the name is
// then not free. A failed move touched nothing.
using IsOurs = std::function<Result<bool>(const fs::path&)>;
Result<bool> move_ours_away(storage::LocalStorage& storage, const fs::path& working, const fs::path& to,
                            const IsOurs& is_ours, const LogicalPath& path, KeptFiles& kept) {
  ZELTO_TRY_VOID(storage.rename_new(working, to));
  auto ours = is_ours(to);
  if (ours && *ours) return true;
  put_back(storage, to, working, path, kept);
  return false;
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
  std::optional<storage::Metadata> stamp;  // the found file as it was when its content was known
};

// A reset takes each file that the revision keeps as it is, edited or not: its content is hashed
// here, once, on the pool, and the file must not change while it is read.
Result<void> hash_found(SwapFlow flow, storage::LocalStorage& storage, const manifest::Table& current,
                        std::vector<LookedAt>& looked, const std::vector<std::size_t>& to_hash) {
  WorkPool& pool = WorkPool::shared();
  std::vector<Result<void>> done(to_hash.size());
  pool.for_each_until_failure(to_hash.size(), [&](std::size_t i) {
    LookedAt& at = looked[to_hash[i]];
    done[i] = [&]() -> Result<void> {
      auto file = ZELTO_TRY(storage.open_file(at.file));
      const storage::Metadata before = ZELTO_TRY(file->metadata());
      if (!storage::unchanged_since(*at.stamp, before)) return fail(changed_while_running(flow, at.path));
      const auto row = current.get_record(at.path);
      const checksum::Multihash expected = row ? row->hash : checksum::Multihash{};
      auto differs = ZELTO_TRY(hash_file(std::move(file), expected, pool));
      const SeenFile after = ZELTO_TRY(look_at(storage, at.file));
      if (after.kind != SeenFile::Kind::File || !storage::unchanged_since(before, after.meta)) {
        return fail(changed_while_running(flow, at.path));
      }
      at.found = FoundFile{before.size, before.modified, differs ? std::move(differs->second) : expected};
      return {};
    }();
    return done[i].has_value();
  });
  for (auto& result : done) ZELTO_TRY_VOID(std::move(result));
  return {};
}

// Step 1: every installed path, with what is there now. A pull takes a file as its status run
// hashed it (`seen`), as long as nothing wrote to it since; a file that its status run did not see
// unchanged fails the pull, as does a change after the run. A reset only looks: what its files
// hold matters only where the revision keeps them (`know_found`).
Result<std::vector<LookedAt>> look_at_installed(const SwapRequest& request, const lineage::PackageLineage& lineage,
                                              const fs::path& working_dir, const manifest::Table& current,
                                              storage::LocalStorage& storage) {
  std::vector<LookedAt> out;
  for (const auto& path : installed_paths(lineage)) {
    fs::path file = ZELTO_TRY(working_file_path(storage, working_dir, path, ErrorKind::Uninstall));
    SeenFile seen = ZELTO_TRY(look_at(storage, file));
    if (seen.kind == SeenFile::Kind::Other) return fail(not_a_file(file, seen.type()));
    LookedAt at{path, std::move(file), std::nullopt, std::nullopt};
    if (seen.kind == SeenFile::Kind::File) {
      const auto row = current.get_record(path);
      if (request.seen != nullptr && row) {
        const auto hashed = request.seen->find(path);
        if (hashed == request.seen->end() || !storage::unchanged_since(hashed->second, seen.meta)) {
          return fail(changed_while_running(request.flow, path));
        }
        at.found = FoundFile{seen.meta.size, seen.meta.modified, row->hash};
      }
      at.stamp = std::move(seen.meta);
    }
    out.push_back(std::move(at));
  }
  return out;
}

// A reset's files once the revision is known: one that the revision keeps as installed is hashed
// (it stays where it still holds that content); one that the revision replaces or drops goes
// whatever it holds, and is known by its stamps.
Result<void> know_found(SwapFlow flow, storage::LocalStorage& storage, const manifest::Table& current,
                        std::vector<LookedAt>& looked, const std::vector<std::optional<Row>>& rows) {
  std::vector<std::size_t> to_hash;
  for (std::size_t i = 0; i < looked.size(); ++i) {
    LookedAt& at = looked[i];
    if (at.found || !at.stamp) continue;
    const auto installed = current.get_record(at.path);
    if (rows[i] && installed && rows[i]->hash == installed->hash) {
      to_hash.push_back(i);
    } else {
      at.found = FoundFile{at.stamp->size, at.stamp->modified, std::nullopt};
    }
  }
  return hash_found(flow, storage, current, looked, to_hash);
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
  std::optional<storage::Metadata> found;   // the found file, as looked at (set with record.found)
  std::optional<storage::Metadata> staged;  // the staged copy (set with record.staged)
};

struct StagedSwap {
  std::vector<SwapChange> changes;  // in path order
  lineage::PathMap paths;       // the lineage's paths after the swap
  std::vector<LogicalPath> reinstalled;
};

// Steps 2 and 3. The temporary names of the copies, the probes and the files moved aside are noted
// (in `note`, which the caller holds until the swap is done) before the first of them is made.
Result<StagedSwap> stage(const SwapRequest& request, std::vector<LookedAt> looked, const manifest::Table& current,
                         const Namespace& ns, const fs::path& working_dir, const fs::path& root,
                         storage::LocalStorage& storage, const remote::S3Remote& remote, StagedCopies& copies,
                         std::optional<TemporariesNote>& note) {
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
  if (request.flow == SwapFlow::Reset) ZELTO_TRY_VOID(know_found(request.flow, storage, current, looked, rows));

  // What each path needs: a staged copy of the revision's content where it changes, the name that
  // the file found there moves aside to while it is replaced or dropped, and a probe of each folder
  // that a file only leaves (one that gets a copy takes a new name anyway).
  std::vector<std::optional<fs::path>> staged_names(looked.size());
  std::vector<std::optional<fs::path>> aside_names(looked.size());
  std::vector<std::optional<fs::path>> probe_names(looked.size());
  std::unordered_set<std::string> writable;  // folders known to take a new name
  for (std::size_t i = 0; i < looked.size(); ++i) {
    // A found file whose content the swap does not know is replaced.
    const bool changes = rows[i] && !(looked[i].found && looked[i].found->hash && *looked[i].found->hash == rows[i]->hash);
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
      out.changes.push_back(
          SwapChange{SwapFile{at.path, std::move(at.found), std::nullopt, std::move(aside)}, at.file, at.stamp, std::nullopt});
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
    storage::Metadata copied = ZELTO_TRY(storage.link_metadata(staged));
    // Stored under the row's name as the manifest writes it.
    out.paths.insert_or_assign(row->name, lineage::PathState{copied.modified, row->hash});
    out.changes.push_back(SwapChange{SwapFile{at.path, std::move(at.found), staged.filename().string(), std::move(aside)},
                                     at.file, at.stamp, std::move(copied)});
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

// Whether the file moved aside is still the one that was found: nobody wrote to it, through a name
// or a descriptor held open, since it was looked at.
Result<bool> aside_as_found(storage::LocalStorage& storage, const SwapChange& change) {
  const SeenFile aside = ZELTO_TRY(look_at(storage, beside(change.file, *change.record.aside)));
  return aside.kind == SeenFile::Kind::File && storage::unchanged_since(*change.found, aside.meta, /*renamed=*/true);
}

// Whether `file` is the change's staged copy as it was made, under whatever name it has now.
Result<bool> is_staged_copy(storage::LocalStorage& storage, const SwapChange& change, const fs::path& file) {
  const SeenFile now = ZELTO_TRY(look_at(storage, file));
  return now.kind == SeenFile::Kind::File && storage::unchanged_since(*change.staged, now.meta, /*renamed=*/true);
}

// The staged copy that holds the change's working name leaves it for its staged name, where it is
// checked again: true when the name is free then. A save of the user's at the name stays there.
Result<bool> free_name_of_copy(storage::LocalStorage& storage, const SwapChange& change, KeptFiles& kept) {
  const SeenFile now = ZELTO_TRY(look_at(storage, change.file));
  if (now.kind == SeenFile::Kind::Absent) return true;
  if (!change.staged || now.kind != SeenFile::Kind::File ||
      !storage::unchanged_since(*change.staged, now.meta, /*renamed=*/true)) {
    return false;
  }
  return move_ours_away(storage, change.file, beside(change.file, *change.record.staged),
                        [&](const fs::path& moved) { return is_staged_copy(storage, change, moved); },
                        change.record.path, kept);
}

// Moves back what step 4 moved, last first. A file that took the name since the move is the user's
// and stays; the found file moved aside then goes where it is still as found, and is kept beside
// it otherwise. False when a move fails (the record then stays, and the next opening of the package
// finishes the swap).
bool move_back(storage::LocalStorage& storage, const std::vector<SwapChange>& changes, const std::vector<MovedFile>& moved,
               KeptFiles& kept) {
  for (std::size_t i = moved.size(); i-- > 0;) {
    const SwapChange& change = changes[i];
    bool name_free = true;
    if (moved[i].placed) {
      auto freed = free_name_of_copy(storage, change, kept);
      if (!freed) return false;
      name_free = *freed;
    }
    if (!moved[i].aside) continue;
    const fs::path aside = beside(change.file, *change.record.aside);
    if (name_free) {
      auto back = storage.rename_new(aside, change.file);
      if (back) continue;
      if (back.error().os_error() != EEXIST) return false;
    }
    // The user saved a file of that name meanwhile: it supersedes what was found, unless the found
    // file was written to as well.
    auto unchanged = aside_as_found(storage, change);
    if (unchanged && *unchanged) {
      remove_quietly(storage, aside);
    } else {
      kept.keep(aside, change.file, change.record.path);
    }
  }
  return true;
}

Result<void> move_files(SwapFlow flow, storage::LocalStorage& storage, const std::vector<SwapChange>& changes,
                        std::vector<MovedFile>& moved) {
  storage::FolderSyncs syncs(storage);
  for (const SwapChange& change : changes) {
    const SwapFile& file = change.record;
    const SeenFile seen = ZELTO_TRY(look_at(storage, change.file));
    const bool as_found = change.found ? seen.kind == SeenFile::Kind::File && storage::unchanged_since(*change.found, seen.meta)
                                       : seen.kind == SeenFile::Kind::Absent;
    if (!as_found) return fail(changed_while_running(flow, file.path));
    MovedFile& done = moved.emplace_back();
    if (file.aside) {
      ZELTO_TRY_VOID(storage.rename_new(change.file, beside(change.file, *file.aside)));
      done.aside = true;
      // A save between the look and the move went aside with the file.
      if (!ZELTO_TRY(aside_as_found(storage, change))) return fail(changed_while_running(flow, file.path));
    }
    if (file.staged) {
      // Never over a file that took the name since the look.
      auto placed = storage.rename_new(beside(change.file, *file.staged), change.file);
      if (!placed && placed.error().os_error() == EEXIST) return fail(changed_while_running(flow, file.path));
      ZELTO_TRY_VOID(std::move(placed));
      done.placed = true;
    }
    syncs.add_folder_of(change.file);
  }
  // A write through a descriptor that an editor held open reaches the moved-aside file.
  for (const SwapChange& change : changes) {
    if (change.record.aside && !ZELTO_TRY(aside_as_found(storage, change))) {
      return fail(changed_while_running(flow, change.record.path));
    }
  }
  return syncs.sync();
}

// After data.json names the revision: each moved-aside file goes once it is shown to be as found.
// One that the user wrote to after it was looked at is the user's: it takes its name back from the
// revision's copy (the status then shows it Modified), or is kept beside a file that the user saved
// under that name too; so is one that cannot be looked at.
void tidy_asides(SwapFlow flow, storage::LocalStorage& storage, const std::vector<SwapChange>& changes, KeptFiles& kept) {
  for (const SwapChange& change : changes) {
    if (!change.record.aside) continue;
    const fs::path aside = beside(change.file, *change.record.aside);
    auto unchanged = aside_as_found(storage, change);
    if (unchanged && *unchanged) {
      remove_quietly(storage, aside);
      continue;
    }
    if (unchanged) {
      auto freed = free_name_of_copy(storage, change, kept);
      if (freed && *freed) {
        if (storage.rename_new(aside, change.file)) {
          if (change.record.staged) remove_quietly(storage, beside(change.file, *change.record.staged));
          kept.log_kept(flow, change.record.path, "while");
          continue;
        }
        // Not over what took the name meanwhile: the revision's copy comes back where it can.
        if (change.record.staged) (void)storage.rename_new(beside(change.file, *change.record.staged), change.file);
      }
    }
    kept.keep(aside, change.file, change.record.path);
  }
}

// The failure of a flow whose undoing could not be completed: its record stands, and the next
// opening of the package finishes it, which the notice must say.
Error not_undone(SwapFlow flow, Error error) {
  const std::string name(swap_flow_name(flow));
  return std::move(error).with_summary(fmt::format(
      "The {} failed and could not be undone completely; it is finished when the package is next opened", name));
}

// The error, telling also where the user's files were kept.
Error with_kept(Error error, const KeptFiles& kept) {
  if (kept.notes().empty()) return error;
  std::string summary = error.summary() ? *error.summary() + ". " : std::string();
  for (const std::string& note : kept.notes()) summary += note + " ";
  summary.pop_back();
  if (summary.ends_with('.')) summary.pop_back();  // the notice ends the summary itself
  return std::move(error).with_summary(std::move(summary));
}

Result<lineage::PackageLineage> commit_swap(const SwapRequest& request, const lineage::PackageLineage& began,
                                            const PendingSwap& swap, const std::vector<SwapChange>& changes,
                                            std::size_t collected, const lineage::PackageLineageIo& io,
                                            const fs::path& root, storage::LocalStorage& storage,
                                            StagedCopies& copies, KeptFiles& kept) {
  const std::string_view log_target = request.log_target;
  const std::string_view name = swap_flow_name(request.flow);
  ZELTO_TRY_VOID(storage.create_parent_dirs(paths::swap_lock_path(root)));
  const auto lock = ZELTO_TRY(storage.lock_file(paths::swap_lock_path(root)));
  // From here to data.json no other command, in this process or another, writes the package's
  // entry: one that did so since the flow read it fails the flow before anything moves. Nothing in
  // between waits on the network or reads a file's content.
  auto lineage_lock = ZELTO_TRY(lineage::lock_file(storage, io.path));
  const auto entry = ZELTO_TRY(lineage::read_package_lineage(storage, io));
  if (entry.first != swap.working_folder || !lineage::same_revision(entry.second, began)) {
    return fail(lineage::changed_meanwhile(name));
  }
  storage::Placed record = ZELTO_TRY(write_pending_swap(storage, root, swap));
  if (record.not_durable) {
    // A record in place would have the next opening finish a flow reported as failed.
    if (!clear_pending_swap(storage, root, swap.namespace_)) {
      copies.release();
      return fail(not_undone(request.flow, std::move(*record.not_durable)));
    }
    return fail(std::move(*record.not_durable));
  }
  log::debug(log_target, "⏳ Uninstalling {} paths", collected);
  log::debug(log_target, "⏳ Updating lineage hashes");
  if (request.flow == SwapFlow::Reset) log::debug(log_target, "✔️ Updated lineage to latest hash: {}", request.target.hash);
  log::info(log_target, "⏳ Reinstalling {} paths", swap.lineage.paths.size());

  std::vector<MovedFile> moved;
  auto written = [&]() -> Result<lineage::Replaced> {
    ZELTO_TRY_VOID(move_files(request.flow, storage, changes, moved));
    return lineage::replace_package_lineage(storage, io, began, swap.lineage, name);
  }();
  lineage_lock.unlock();
  if (!written) {
    // Nothing is lost by going back: every file is where it was and data.json was not written.
    if (move_back(storage, changes, moved, kept) && clear_pending_swap(storage, root, swap.namespace_)) {
      return fail(with_kept(std::move(written).error(), kept));
    }
    copies.release();
    log::warn(kReinstallTarget, "❌ Could not undo the failed {} of {}; opening the package finishes it", name,
              swap.namespace_.to_string());
    return fail(with_kept(not_undone(request.flow, std::move(written).error()), kept));
  }
  copies.release();
  // The swap has taken effect; what follows only tidies up, and the next opening of the package does
  // it when this cannot.
  tidy_asides(request.flow, storage, changes, kept);
  if (auto cleared = clear_pending_swap(storage, root, swap.namespace_); !cleared) {
    log::warn(kReinstallTarget, "❌ Could not remove the swap record of {}: {}", swap.namespace_.to_string(),
              cleared.error().message());
  }
  if (written->not_durable) {
    // data.json names the revision and every file is the revision's: the flow is done, but a crash
    // could still bring the old data.json back over the new files.
    return fail(with_kept(std::move(*written->not_durable)
                              .with_summary(fmt::format("The {} took effect, but data.json could not be flushed to disk", name)),
                          kept));
  }
  return std::move(written->lineage);
}

// --- Finishing ----------------------------------------------------------------------------------

class SwapFinisher {
 public:
  SwapFinisher(const PendingSwap& swap, const fs::path& root, storage::LocalStorage& storage, const remote::S3Remote& remote)
      : swap_(swap), root_(root), storage_(storage), remote_(remote), syncs_(storage), sweep_(storage, kReinstallTarget),
        kept_(storage, root, swap.namespace_, swap.working_folder, nullptr) {}

  // Brings into the object store, before any lock is taken, what placing a file whose staged copy
  // is gone needs from the network; the placing then makes no request. The row's place comes from
  // the remote manifest: the installed one places the swapped files in the object store itself.
  Result<void> prefetch() {
    std::optional<manifest::Table> remote_manifest;
    for (const SwapFile& file : swap_.files) {
      if (!file.staged) continue;
      const fs::path path = ZELTO_TRY(working_file_path(storage_, swap_.working_folder, file.path, ErrorKind::Uninstall));
      if (is_there(storage_, beside(path, *file.staged))) continue;
      if (!remote_manifest) {
        ZELTO_TRY_VOID(paths::create_cache_dirs(storage_, root_, swap_.lineage.remote.bucket));
        remote_manifest = ZELTO_TRY(browse(root_, storage_, remote_, swap_.lineage.remote));
      }
      auto row = remote_manifest->get_record(file.path);
      if (!row) {
        return fail(Error::text(ErrorKind::ManifestPath,
                                fmt::format("path {} not found in the remote manifest", file.path.display())));
      }
      ZELTO_TRY_VOID(store_row_object(storage_, syncs_, sweep_, remote_, swap_.lineage.remote.catalog, root_, *row));
    }
    return syncs_.sync();
  }

  // Brings one file to the revision's content, unless the user wrote it after the stop.
  Result<void> complete(const SwapFile& file, bool lineage_written) {
    // data.json is written only once every file has moved: what is there now is the revision's or
    // the user's.
    if (lineage_written) return {};
    const fs::path path = ZELTO_TRY(working_file_path(storage_, swap_.working_folder, file.path, ErrorKind::Uninstall));
    SeenFile seen = ZELTO_TRY(look_at(storage_, path));
    const SeenFile staged_seen = file.staged ? ZELTO_TRY(look_at(storage_, beside(path, *file.staged))) : SeenFile{};
    const SeenFile aside_seen = file.aside ? ZELTO_TRY(look_at(storage_, beside(path, *file.aside))) : SeenFile{};
    if (two_names(seen, aside_seen)) {
      // The found file, stopped on its way aside: it keeps its aside name alone.
      ZELTO_TRY_VOID(storage_.remove_file(path));
      syncs_.add_folder_of(path);
      seen = SeenFile{};
    }
    if (two_names(seen, staged_seen)) {
      // The copy, stopped on its way to its name: it has it.
      ZELTO_TRY_VOID(storage_.remove_file(beside(path, *file.staged)));
      syncs_.add_folder_of(path);
      return {};
    }
    const bool staged = staged_seen.kind == SeenFile::Kind::File;
    if (aside_seen.kind == SeenFile::Kind::File) {
      // The found file moved aside: its copy takes the name unless the user put a file there since.
      if (!file.staged) return {};
      if (seen.kind == SeenFile::Kind::Absent) return place(file, path, staged);
      if (staged) kept_.log_kept(swap_.flow, file.path, "after");
      return {};
    }
    if (file.found) {
      if (!ZELTO_TRY(still_found(storage_, path, seen, *file.found))) {
        if (seen.kind != SeenFile::Kind::Absent) kept_.log_kept(swap_.flow, file.path, "after");
        return {};
      }
      const fs::path moved = beside(path, *file.aside);
      ZELTO_TRY_VOID(storage_.rename_new(path, moved));
      syncs_.add_folder_of(path);
      // A save between the look and the move went aside with the file: it goes back, and stays.
      auto now = look_at(storage_, moved);
      auto found = now ? still_found(storage_, moved, *now, *file.found) : Result<bool>(fail(std::move(now).error()));
      if (!found || !*found) {
        put_back(storage_, moved, path, file.path, kept_);
        kept_.log_kept(swap_.flow, file.path, "after");
        return {};
      }
      if (!file.staged) return {};
      return place(file, path, staged);
    }
    if (seen.kind == SeenFile::Kind::Absent) return place(file, path, staged);
    if (staged || !ZELTO_TRY(holds_revisions(file, path))) kept_.log_kept(swap_.flow, file.path, "after");
    return {};
  }

  // The swap's own files that are left over, once data.json names the revision. A moved-aside file
  // goes once it is shown to be as found; one that the user wrote to after it moved takes its name
  // back from the revision's copy (and shows Modified), or is kept beside a file the user saved
  // under that name.
  void tidy(const SwapFile& file) {
    auto path = working_file_path(storage_, swap_.working_folder, file.path, ErrorKind::Uninstall);
    if (!path) return;
    if (file.aside) {
      const fs::path aside = beside(*path, *file.aside);
      if (auto aside_seen = aside_file(file, aside, *path)) {
        auto at_name = look_at(storage_, *path);
        if (at_name && two_names(*at_name, *aside_seen)) {
          remove_quietly(storage_, aside);  // its name was taken back, and the old one not yet dropped
        } else {
          auto found = still_found(storage_, aside, *aside_seen, *file.found);
          if (found && *found) {
            remove_quietly(storage_, aside);
          } else if (!found || !take_name_back(file, aside, *path)) {
            kept_.keep(aside, *path, file.path);
          }
        }
      }
    }
    if (file.staged) remove_quietly(storage_, beside(*path, *file.staged));
  }

  // Puts back what a swap that is not to be finished had moved: the revision's copy leaves the
  // name and the found file takes it again, unless the user saved the name since; the copies go.
  void undo(const SwapFile& file) {
    auto path = working_file_path(storage_, swap_.working_folder, file.path, ErrorKind::Uninstall);
    if (!path) return;
    const auto revisions = [&](const fs::path& moved) { return holds_revisions(file, moved); };
    auto seen = look_at(storage_, *path);
    if (file.aside) {
      const fs::path aside = beside(*path, *file.aside);
      if (auto aside_seen = aside_file(file, aside, *path)) {
        bool name_free = seen && seen->kind == SeenFile::Kind::Absent;
        if (seen && two_names(*seen, *aside_seen)) {
          remove_quietly(storage_, aside);  // stopped on its way aside: the found file has its name
        } else {
          if (seen && seen->kind == SeenFile::Kind::File && file.staged) {
            auto away = move_ours_away(storage_, *path, beside(*path, *file.staged), revisions, file.path, kept_);
            name_free = away && *away;
          }
          if (name_free) {
            put_back(storage_, aside, *path, file.path, kept_);
          } else {
            // The user's file has the name: it supersedes what was found, unless that changed too.
            auto found = still_found(storage_, aside, *aside_seen, *file.found);
            if (found && *found) {
              remove_quietly(storage_, aside);
            } else {
              kept_.keep(aside, *path, file.path);
            }
          }
        }
      }
    } else if (file.staged && seen && seen->kind == SeenFile::Kind::File) {
      // A file that the revision adds, placed already: it leaves, unless it is the user's.
      (void)move_ours_away(storage_, *path, beside(*path, *file.staged), revisions, file.path, kept_);
    }
    if (file.staged) remove_quietly(storage_, beside(*path, *file.staged));
  }

  Result<void> sync() { return syncs_.sync(); }
  const KeptFiles& kept() const { return kept_; }

 private:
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

  // The moved-aside file, as seen, where there is one to settle; one that cannot be looked at is kept.
  std::optional<SeenFile> aside_file(const SwapFile& file, const fs::path& aside, const fs::path& path) {
    auto seen = look_at(storage_, aside);
    if (!seen) {
      kept_.keep(aside, path, file.path);
      return std::nullopt;
    }
    if (seen->kind != SeenFile::Kind::File) return std::nullopt;
    return std::move(*seen);
  }

  Result<bool> holds_revisions(const SwapFile& file, const fs::path& path) {
    const Row row = ZELTO_TRY(row_of(file));
    return holds_content(storage_, path, row.size, row.hash);
  }

  // The user's moved-aside file takes its name back where the name holds the revision's copy or
  // nothing; false where the user saved a file of that name too, or a step failed. The copy leaves
  // the name first and is known by its content where it went, where nobody writes: a save between
  // a look and a move is never overwritten.
  bool take_name_back(const SwapFile& file, const fs::path& aside, const fs::path& path) {
    auto seen = look_at(storage_, path);
    if (!seen) return false;
    if (seen->kind == SeenFile::Kind::File) {
      if (!file.staged) return false;
      const fs::path away = beside(path, *file.staged);
      auto moved = move_ours_away(storage_, path, away, [&](const fs::path& f) { return holds_revisions(file, f); },
                                  file.path, kept_);
      if (!moved || !*moved) return false;
      if (!storage_.rename_new(aside, path)) {
        (void)storage_.rename_new(away, path);
        return false;
      }
      remove_quietly(storage_, away);
    } else if (seen->kind != SeenFile::Kind::Absent || !storage_.rename_new(aside, path)) {
      return false;
    }
    kept_.log_kept(swap_.flow, file.path, "after");
    return true;
  }

  // The staged copy takes the file's name; when it is gone, a new one is made from the object store
  // (which `prefetch` filled). Never over a file that the user put there meanwhile: that one is kept.
  Result<void> place(const SwapFile& file, const fs::path& path, bool staged) {
    syncs_.add_folder_of(path);
    auto placed = [&]() -> Result<void> {
      if (staged) return storage_.rename_new(beside(path, *file.staged), path);
      const Row row = ZELTO_TRY(row_of(file));
      ZELTO_TRY_VOID(storage_.create_dir_all(path.parent_path()));
      auto copy = ZELTO_TRY(copy_row_beside(storage_, syncs_, sweep_, remote_, swap_.lineage.remote.catalog, root_, row,
                                            path, storage::temporary_path_for(path)));
      return copy.commit_new(syncs_);
    }();
    if (!placed && placed.error().os_error() == EEXIST) {
      kept_.log_kept(swap_.flow, file.path, "after");
      return {};
    }
    return placed;
  }

  const PendingSwap& swap_;
  const fs::path& root_;
  storage::LocalStorage& storage_;
  const remote::S3Remote& remote_;
  storage::FolderSyncs syncs_;
  TemporarySweep sweep_;
  KeptFiles kept_;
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
  std::vector<LookedAt> looked = ZELTO_TRY(look_at_installed(request, lineage, working_dir, current, storage));
  const lineage::PackageLineage began = lineage;
  const std::size_t collected = looked.size();
  // Declared before the copies: it outlives their removal when the swap does not go ahead.
  std::optional<TemporariesNote> note;
  StagedCopies copies(storage);
  StagedSwap staged =
      ZELTO_TRY(stage(request, std::move(looked), current, ns, working_dir, root, storage, remote, copies, note));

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
  KeptFiles kept(storage, root, ns, working_dir, note ? &*note : nullptr);
  auto done = commit_swap(request, began, swap, staged.changes, collected, io, root, storage, copies, kept);
  if (done && request.notes != nullptr) request.notes->insert(request.notes->end(), kept.notes().begin(), kept.notes().end());
  return done;
}

namespace {

// A step of finishing that failed, told as the user can act on it: the package, the flow and when
// it stopped (its record's time), what could not be finished and why, then what to do. The error
// keeps its kind and message, so the page that shows it and the log still say what failed.
Error unfinished(storage::LocalStorage& storage, const fs::path& root, const PendingSwap& swap,
                 const std::string& what, Error error) {
  std::string when;
  if (auto record = paths::pending_swap_path(root, swap.namespace_)) {
    // To the minute: "YYYY-MM-DD HH:MM".
    if (auto meta = storage.metadata(*record)) when = " on " + format_utc_date_time(meta->modified, ' ').substr(0, 16) + " UTC";
  }
  const Cause* cause = error.source();
  const std::string why = error.summary() ? *error.summary() : cause ? cause->message : error.message();
  std::string summary = fmt::format("{}: could not finish the {} stopped{}: {}: {}. Put it right, then press RELOAD PAGE",
                                    swap.namespace_.to_string(), swap_flow_name(swap.flow), when, what, why);
  return std::move(error).with_summary(std::move(summary));
}

// Where the finishing of a swap kept files of the user's: no notice reaches the user from an
// opening, so the log says it and the page lists them.
void log_kept(const SwapFinisher& finisher) {
  for (const std::string& note : finisher.kept().notes()) log::warn(kReinstallTarget, "❌ {}", note);
}

}  // namespace

Result<void> finish_stopped_swap(const lineage::PackageLineageIo& io, const fs::path& root,
                                 storage::LocalStorage& storage, const remote::S3Remote& remote) {
  const Namespace& ns = io.namespace_;
  // Nearly always there is none: a look without the lock tells.
  auto first = read_pending_swap(storage, root, ns);
  if (first && !*first) return {};
  if (first) {
    // What the network must give comes before any lock: another window waits on none of it.
    auto entry = lineage::read_package_lineage(storage, io);
    if (entry && entry->first == (*first)->working_folder && entry->second != (*first)->lineage &&
        (*first)->began_from(entry->second)) {
      SwapFinisher early(**first, root, storage, remote);
      if (auto fetched = early.prefetch(); !fetched) {
        return fail(unfinished(storage, root, **first, "its files' content", std::move(fetched).error()));
      }
    }
  }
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
  const auto undo_all = [&](std::string_view why) -> Result<void> {
    log::warn(kReinstallTarget, "❌ Dropping the pending {} record of {}: {}", swap_flow_name(swap.flow), ns.to_string(),
              why);
    for (const SwapFile& file : swap.files) finisher.undo(file);
    log_kept(finisher);
    return clear_pending_swap(storage, root, ns);
  };

  // data.json's lock only while its entry is read, and again while it is written: the files' moves
  // and checks between the two read content and must not hold up another window's pages. Every
  // flow of the package waits on the swap lock meanwhile; one that began before it is caught by
  // the write's check.
  lineage::PackageLineage began;
  bool written = false;
  {
    auto lineage_lock = ZELTO_TRY(lineage::lock_file(storage, io.path));
    auto read = lineage::read_package_lineage(storage, io);
    if (!read && read.error().kind() != ErrorKind::PackageNotInstalled) return fail(std::move(read).error());
    if (!read || read->first != swap.working_folder) {
      // A record is trusted only in the package's own working folder: one that names another (a data
      // root copied from elsewhere, a package reinstalled under another home) touches no file.
      log::warn(kReinstallTarget, "❌ Dropping the pending {} record of {}: it names another working folder",
                swap_flow_name(swap.flow), ns.to_string());
      return clear_pending_swap(storage, root, ns);
    }
    written = read->second == swap.lineage;
    began = std::move(read->second);
  }
  if (!written && !swap.began_from(began)) return undo_all("the package changed since it began");

  log::info(kReinstallTarget, "⏳ Finishing the interrupted {} of package {} to {}", swap_flow_name(swap.flow),
            ns.to_string(), swap.lineage.remote.display_short());
  for (const SwapFile& file : swap.files) {
    if (auto done = finisher.complete(file, written); !done) {
      return fail(unfinished(storage, root, swap, file.path.display(), std::move(done).error()));
    }
  }
  if (auto synced = finisher.sync(); !synced) {
    return fail(unfinished(storage, root, swap, swap.working_folder.string(), std::move(synced).error()));
  }
  if (!written) {
    auto wrote = lineage::replace_package_lineage(storage, io, began, swap.lineage, swap_flow_name(swap.flow));
    if (!wrote && wrote.error().kind() == ErrorKind::PackageNotInstalled) return clear_pending_swap(storage, root, ns);
    if (!wrote && lineage::is_changed_meanwhile(wrote.error())) return undo_all("another command changed the package meanwhile");
    if (!wrote) return fail(unfinished(storage, root, swap, io.path.string(), std::move(wrote).error()));
    if (wrote->not_durable) return fail(unfinished(storage, root, swap, io.path.string(), std::move(*wrote->not_durable)));
  }
  for (const SwapFile& file : swap.files) finisher.tidy(file);
  log_kept(finisher);
  if (auto cleared = clear_pending_swap(storage, root, ns); !cleared) {
    const auto record_file = paths::pending_swap_path(root, ns);
    return fail(unfinished(storage, root, swap, record_file ? record_file->string() : std::string("its record"),
                           std::move(cleared).error()));
  }
  log::info(kReinstallTarget, "✔️ Finished the interrupted {} of package {}", swap_flow_name(swap.flow), ns.to_string());
  return {};
}

}  // namespace zelto::flow

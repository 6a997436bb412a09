#include "flow/reinstall.hpp"

#include <fmt/format.h>

#include <cerrno>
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
// decide when they are the same; a file that was only touched is recognised by its content.
Result<bool> still_found(storage::LocalStorage& storage, const fs::path& file, const SeenFile& seen, const FoundFile& found) {
  if (seen.kind != SeenFile::Kind::File || seen.meta.size != found.size) return false;
  if (seen.meta.modified == found.modified) return true;
  return holds_content(storage, file, found.size, found.hash);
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

// A moved-aside file that the user wrote to while its name was saved anew as well: both are the
// user's. It leaves the name that the flow noted (which the next opening would remove) for a fresh
// one beside the file, which the status then lists as added.
void keep_beside(storage::LocalStorage& storage, const fs::path& aside, const fs::path& file, std::string_view why) {
  const fs::path kept = storage::temporary_path_for(file);
  if (auto moved = storage.rename_new(aside, kept); !moved) {
    log::warn(kReinstallTarget, "❌ Could not keep {} beside {}: {}", aside.string(), file.string(), moved.error().message());
    return;
  }
  log::warn(kReinstallTarget, "❌ Keeping {} beside {}: {}", kept.string(), file.string(), why);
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

// A reset takes each file as it is, edited or not: its content is hashed here, once, on the pool,
// and the file must not change while it is read.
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
// unchanged fails the pull, as does a change after the run.
Result<std::vector<LookedAt>> look_at_installed(const SwapRequest& request, const lineage::PackageLineage& lineage,
                                              const fs::path& working_dir, const manifest::Table& current,
                                              storage::LocalStorage& storage) {
  std::vector<LookedAt> out;
  std::vector<std::size_t> to_hash;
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
      } else {
        to_hash.push_back(out.size());
      }
      at.stamp = std::move(seen.meta);
    }
    out.push_back(std::move(at));
  }
  ZELTO_TRY_VOID(hash_found(request.flow, storage, current, out, to_hash));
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

// Moves back what step 4 moved, last first. A file that took the name since the move is the user's
// and stays; the found file moved aside then stays under its aside name only when it too changed.
// False when a move fails (the record then stays, and the next opening of the package finishes it).
bool move_back(storage::LocalStorage& storage, const std::vector<SwapChange>& changes, const std::vector<MovedFile>& moved) {
  bool all_back = true;
  for (std::size_t i = moved.size(); i-- > 0;) {
    const SwapChange& change = changes[i];
    bool name_free = true;
    if (moved[i].placed) {
      auto now = look_at(storage, change.file);
      if (!now) return false;
      if (now->kind == SeenFile::Kind::File && storage::unchanged_since(*change.staged, now->meta, /*renamed=*/true)) {
        if (!storage.rename(change.file, beside(change.file, *change.record.staged))) return false;
      } else {
        name_free = now->kind == SeenFile::Kind::Absent;
      }
    }
    if (!moved[i].aside) continue;
    const fs::path aside = beside(change.file, *change.record.aside);
    if (name_free) {
      auto back = storage.rename_new(aside, change.file);
      if (back) continue;
      if (back.error().os_error() != EEXIST) return false;
    }
    // The user saved a file of that name meanwhile: it supersedes what was found, unless the found
    // file was written to as well, which is then kept beside it.
    auto unchanged = aside_as_found(storage, change);
    if (unchanged && *unchanged) {
      remove_quietly(storage, aside);
    } else if (unchanged) {
      keep_beside(storage, aside, change.file, "it was changed while the swap ran and the file was saved meanwhile");
    } else {
      all_back = false;
    }
  }
  return all_back;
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

// After data.json names the revision: each moved-aside file goes, unless the user wrote to it after
// it was looked at; such a file is the user's and takes its name back over the revision's copy
// (the status then shows it Modified), or stays beside it when the user saved that name too.
void tidy_asides(SwapFlow flow, storage::LocalStorage& storage, const std::vector<SwapChange>& changes) {
  for (const SwapChange& change : changes) {
    if (!change.record.aside) continue;
    const fs::path aside = beside(change.file, *change.record.aside);
    auto unchanged = aside_as_found(storage, change);
    if (!unchanged || *unchanged) {
      remove_quietly(storage, aside);
      continue;
    }
    auto now = look_at(storage, change.file);
    const bool ours = now && (now->kind == SeenFile::Kind::Absent ||
                              (change.staged && now->kind == SeenFile::Kind::File &&
                               storage::unchanged_since(*change.staged, now->meta, /*renamed=*/true)));
    if (ours && storage.rename(aside, change.file)) {
      log::info(kReinstallTarget, "ℹ️ Keeping {}: it was changed while the {} was running", change.record.path.display(),
                swap_flow_name(flow));
    } else {
      keep_beside(storage, aside, change.file, "both were changed while the swap ran");
    }
  }
}

// The failure of a flow whose undoing could not be completed: its record stands, and the next
// opening of the package finishes it, which the notice must say.
Error not_undone(SwapFlow flow, Error error) {
  const std::string name(swap_flow_name(flow));
  return std::move(error).with_summary(fmt::format(
      "The {} failed and could not be undone completely; it is finished when the package is next opened", name));
}

Result<lineage::PackageLineage> commit_swap(const SwapRequest& request, const lineage::PackageLineage& began,
                                            const PendingSwap& swap, const std::vector<SwapChange>& changes,
                                            std::size_t collected, const lineage::PackageLineageIo& io,
                                            const fs::path& root, storage::LocalStorage& storage,
                                            StagedCopies& copies) {
  const std::string_view log_target = request.log_target;
  const std::string_view name = swap_flow_name(request.flow);
  ZELTO_TRY_VOID(storage.create_parent_dirs(paths::swap_lock_path(root)));
  const auto lock = ZELTO_TRY(storage.lock_file(paths::swap_lock_path(root)));
  // From here to data.json no other command, in this process or another, writes the package's
  // entry: one that did so since the flow read it fails the flow before anything moves.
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
    if (move_back(storage, changes, moved) && clear_pending_swap(storage, root, swap.namespace_)) {
      return fail(std::move(written).error());
    }
    copies.release();
    log::warn(kReinstallTarget, "❌ Could not undo the failed {} of {}; opening the package finishes it", name,
              swap.namespace_.to_string());
    return fail(not_undone(request.flow, std::move(written).error()));
  }
  copies.release();
  // The swap has taken effect; what follows only tidies up, and the next opening of the package does
  // it when this cannot.
  tidy_asides(request.flow, storage, changes);
  if (auto cleared = clear_pending_swap(storage, root, swap.namespace_); !cleared) {
    log::warn(kReinstallTarget, "❌ Could not remove the swap record of {}: {}", swap.namespace_.to_string(),
              cleared.error().message());
  }
  if (written->not_durable) {
    // data.json names the revision and every file is the revision's: the flow is done, but a crash
    // could still bring the old data.json back over the new files.
    return fail(std::move(*written->not_durable)
                    .with_summary(fmt::format("The {} took effect, but data.json could not be flushed to disk", name)));
  }
  return std::move(written->lineage);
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
      const fs::path moved = beside(path, *file.aside);
      ZELTO_TRY_VOID(storage_.rename_new(path, moved));
      syncs_.add_folder_of(path);
      // A save between the look and the move went aside with the file: it goes back, and stays.
      const SeenFile aside = ZELTO_TRY(look_at(storage_, moved));
      if (!ZELTO_TRY(still_found(storage_, moved, aside, *file.found))) {
        ZELTO_TRY_VOID(storage_.rename_new(moved, path));
        keep(file);
        return {};
      }
      if (!file.staged) return {};
      return place(file, path, staged);
    }
    if (seen.kind == SeenFile::Kind::Absent) return place(file, path, staged);
    if (staged || !ZELTO_TRY(holds_revisions(file, path))) keep(file);
    return {};
  }

  // The swap's own files that are left over. A moved-aside file that is no longer what was found
  // was written by the user after it moved: it takes its name back over the revision's content
  // (and shows Modified), or stays beside a file the user saved under that name.
  void tidy(const SwapFile& file) {
    auto path = working_file_path(storage_, swap_.working_folder, file.path, ErrorKind::Uninstall);
    if (!path) return;
    if (file.aside) {
      const fs::path aside = beside(*path, *file.aside);
      if (auto seen = look_at(storage_, aside); seen && seen->kind == SeenFile::Kind::File) {
        auto found = still_found(storage_, aside, *seen, *file.found);
        if (found && !*found && !take_name_back(file, aside, *path)) {
          keep_beside(storage_, aside, *path, "both were changed after the swap stopped");
        }
        if (found && *found) remove_quietly(storage_, aside);
      }
    }
    if (file.staged) remove_quietly(storage_, beside(*path, *file.staged));
  }

  // Puts back what a swap that is not to be finished had moved aside, and drops its copies.
  void undo(const SwapFile& file) {
    auto path = working_file_path(storage_, swap_.working_folder, file.path, ErrorKind::Uninstall);
    if (!path) return;
    if (file.aside && is_there(storage_, beside(*path, *file.aside))) {
      auto seen = look_at(storage_, *path);
      if (seen && seen->kind == SeenFile::Kind::Absent) (void)storage_.rename_new(beside(*path, *file.aside), *path);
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

  // The user's moved-aside file takes its name back where the name holds the revision's content or
  // nothing; false where the user saved a file of that name too.
  bool take_name_back(const SwapFile& file, const fs::path& aside, const fs::path& path) {
    auto seen = look_at(storage_, path);
    if (!seen) return false;
    if (seen->kind == SeenFile::Kind::File) {
      auto revisions = file.staged ? holds_revisions(file, path) : Result<bool>(false);
      if (!revisions || !*revisions || !storage_.rename(aside, path)) return false;
    } else if (seen->kind != SeenFile::Kind::Absent || !storage_.rename_new(aside, path)) {
      return false;
    }
    keep(file);
    return true;
  }

  // The staged copy takes the file's name; when it is gone, a new one is made from the stores.
  // Never over a file that the user put there meanwhile: that one is kept.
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
      keep(file);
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
  return commit_swap(request, began, swap, staged.changes, collected, io, root, storage, copies);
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

}  // namespace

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

  // No other command writes the package's entry until the swap is finished or dropped.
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
  const bool written = read->second == swap.lineage;
  if (!written && !swap.began_from(read->second)) {
    log::warn(kReinstallTarget, "❌ Dropping the pending {} record of {}: the package changed since it began",
              swap_flow_name(swap.flow), ns.to_string());
    for (const SwapFile& file : swap.files) finisher.undo(file);
    return clear_pending_swap(storage, root, ns);
  }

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
    if (auto wrote = lineage::write_package_lineage(storage, io, swap.lineage); !wrote) {
      return fail(unfinished(storage, root, swap, io.path.string(), std::move(wrote).error()));
    }
  }
  for (const SwapFile& file : swap.files) finisher.tidy(file);
  if (auto cleared = clear_pending_swap(storage, root, ns); !cleared) {
    const auto record_file = paths::pending_swap_path(root, ns);
    return fail(unfinished(storage, root, swap, record_file ? record_file->string() : std::string("its record"),
                           std::move(cleared).error()));
  }
  log::info(kReinstallTarget, "✔️ Finished the interrupted {} of package {}", swap_flow_name(swap.flow), ns.to_string());
  return {};
}

}  // namespace zelto::flow

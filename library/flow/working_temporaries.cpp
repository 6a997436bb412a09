#include "flow/working_temporaries.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "core/log.hpp"
#include "flow/pending_swap.hpp"
#include "flow/safe_logical_path.hpp"
#include "lineage/lineage.hpp"
#include "json/record.hpp"
#include "json/write.hpp"
#include "paths/paths.hpp"
#include "uri/json.hpp"

namespace zelto::flow {
namespace {

namespace fs = std::filesystem;

struct Note {
  Namespace namespace_;
  std::string working_folder;
  std::vector<std::string> files;
};

const json::Record<Note>& note_record() {
  static const auto record = json::Record<Note>("TemporariesNote")
      .required("namespace", &Note::namespace_, uri::namespace_reader())
      .required("working_folder", &Note::working_folder, json::string())
      .required("files", &Note::files, json::list(json::string()));
  return record;
}

// The package's notes, live and dead: the temporary names that notes of its destination name take.
Result<std::vector<fs::path>> notes_of(storage::LocalStorage& storage, const fs::path& root, const Namespace& ns) {
  std::vector<fs::path> out;
  // A namespace that names no safe file has no note: none could be written for it.
  auto destination = paths::temporaries_note_path(root, ns);
  if (!destination) return out;
  const std::string prefix = "." + destination->filename().string() + ".";
  auto listing = storage.read_dir(destination->parent_path());
  if (!listing) {
    if (listing.error().os_error() == ENOENT) return out;
    return fail(std::move(listing).error());
  }
  while (auto entry = ZELTO_TRY((*listing)->next())) {
    const std::string name = entry->path.filename().string();
    if (entry->type == fs::file_type::regular && name.starts_with(prefix) && storage::is_temporary_name(name)) {
      out.push_back(std::move(entry->path));
    }
  }
  return out;
}

// The note's content; none when it is gone or cannot be read as a note of `ns` (one still being
// written, or one that a writer killed while writing it left).
Result<std::optional<Note>> read_note(storage::LocalStorage& storage, const fs::path& file, const Namespace& ns) {
  auto bytes = storage.read_file(file);
  if (!bytes) {
    if (bytes.error().os_error() == ENOENT) return std::optional<Note>();
    return fail(std::move(bytes).error());
  }
  auto note = note_record().from_slice(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!note || note->namespace_ != ns) return std::optional<Note>();
  return std::optional<Note>(std::move(*note));
}

// The full path of a noted file: only a relative path inside the note's folder, with a temporary
// file's name, can be one the flow made.
std::optional<fs::path> noted_file(storage::LocalStorage& storage, const fs::path& folder, const std::string& name) {
  if (!is_safe_logical_path(name) || !storage::is_temporary_name(fs::path(name).filename().native())) {
    return std::nullopt;
  }
  auto full = working_file_path(storage, folder, manifest::LogicalPath(name), ErrorKind::Uninstall);
  if (!full) return std::nullopt;
  return std::move(*full);
}

// The file beside the swap's working file `path`.
std::optional<fs::path> beside_in_record(storage::LocalStorage& storage, const PendingSwap& swap,
                                         const manifest::LogicalPath& path, const std::string& name) {
  auto file = working_file_path(storage, swap.working_folder, path, ErrorKind::Uninstall);
  if (!file) return std::nullopt;
  return file->parent_path() / name;
}

// The note's content for `files` below `working_folder`.
Result<std::string> note_text(const Namespace& ns, const fs::path& working_folder, const std::vector<std::string>& files) {
  json::Value names = json::Value::array();
  for (const std::string& file : files) names.push_back(file);
  json::Value out = json::Value::object();
  out["namespace"] = ns.to_string();
  out["working_folder"] = working_folder.string();
  out["files"] = std::move(names);
  return json::to_compact(out);
}

void warn_failure(const fs::path& file, const Error& error) {
  log::warn(kWorkingTemporariesTarget, "❌ Could not remove {}: {}", file.string(), error.message());
}

// Removes what the dead note names, then the note; the note stays when a file could not be removed,
// for the next opening to try again.
void clean_note(storage::LocalStorage& storage, const fs::path& note_file, const Note& note) {
  bool all_gone = true;
  for (const std::string& name : note.files) {
    const auto file = noted_file(storage, note.working_folder, name);
    if (!file) continue;
    auto meta = storage.link_metadata(*file);
    if (!meta) {
      if (meta.error().os_error() != ENOENT && meta.error().os_error() != ENOTDIR) {
        warn_failure(*file, meta.error());
        all_gone = false;
      }
      continue;
    }
    if (meta->type != fs::file_type::regular) continue;
    if (auto removed = storage.remove_file(*file); !removed && removed.error().os_error() != ENOENT) {
      warn_failure(*file, removed.error());
      all_gone = false;
    } else {
      log::debug(kWorkingTemporariesTarget, "🧹 Removed {}, left by a stopped flow", file->string());
    }
  }
  if (!all_gone) return;
  if (auto removed = storage.remove_file(note_file); !removed && removed.error().os_error() != ENOENT) {
    warn_failure(note_file, removed.error());
  }
}

}  // namespace

Result<TemporariesNote> TemporariesNote::begin(storage::LocalStorage& storage, const fs::path& root,
                                               const Namespace& ns, const fs::path& working_folder,
                                               const std::vector<fs::path>& files) {
  const fs::path destination = ZELTO_TRY(paths::temporaries_note_path(root, ns));
  std::vector<std::string> names;
  for (const fs::path& file : files) names.push_back(file.lexically_relative(working_folder).generic_string());
  const std::string text = ZELTO_TRY(note_text(ns, working_folder, names));
  ZELTO_TRY_VOID(storage.create_dir_all(destination.parent_path()));
  auto note = ZELTO_TRY(storage.create_pending(destination));
  ZELTO_TRY_VOID(note.write_all(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  // On disk, content and name, before the first noted file can be: a crash never leaves one of
  // them un-noted.
  ZELTO_TRY_VOID(note.file().sync());
  storage::FolderSyncs syncs(storage);
  syncs.add_folder_of(note.temporary_path());
  ZELTO_TRY_VOID(syncs.sync());
  return TemporariesNote(storage, std::move(note), root, ns, working_folder, files);
}

TemporariesNote::TemporariesNote(TemporariesNote&& other) noexcept
    : storage_(std::exchange(other.storage_, nullptr)),
      note_(std::move(other.note_)),
      root_(std::move(other.root_)),
      namespace_(std::move(other.namespace_)),
      working_folder_(std::move(other.working_folder_)),
      files_(std::move(other.files_)) {}

void TemporariesNote::forget(const fs::path& file) {
  if (storage_ == nullptr) return;
  const auto at = std::find(files_.begin(), files_.end(), file);
  if (at == files_.end()) return;
  files_.erase(at);
  // The old note goes first: killed in between, a made file is left un-noted (and listed as the
  // user's), never the user's file noted.
  note_.discard();
  if (files_.empty()) return;
  auto fresh = begin(*storage_, root_, namespace_, working_folder_, files_);
  if (!fresh) {
    log::warn(kWorkingTemporariesTarget, "❌ Could not note the temporary files of {} anew: {}", namespace_.to_string(),
              fresh.error().message());
    files_.clear();
    return;
  }
  note_ = std::move(fresh->note_);
  fresh->storage_ = nullptr;
}

TemporariesNote::~TemporariesNote() {
  if (storage_ == nullptr) return;
  for (const fs::path& file : files_) {
    if (!storage_->link_metadata(file)) continue;
    log::debug(kWorkingTemporariesTarget, "ℹ️ {} is left: its note stays for the next opening of the package",
               file.string());
    storage::FolderSyncs syncs(*storage_);
    (void)note_.keep(syncs);  // closed, so unlocked; flushed already
    return;
  }
}

Result<std::set<fs::path>> noted_temporaries(storage::LocalStorage& storage, const fs::path& root,
                                             const Namespace& ns) {
  std::set<fs::path> out;
  for (const fs::path& note_file : ZELTO_TRY(notes_of(storage, root, ns))) {
    const auto note = ZELTO_TRY(read_note(storage, note_file, ns));
    if (!note) continue;
    for (const std::string& name : note->files) {
      if (auto file = noted_file(storage, note->working_folder, name)) out.insert(std::move(*file));
    }
  }
  auto record = read_pending_swap(storage, root, ns);
  // A record that is not one names nothing that the swap can be trusted to have made.
  if (!record && record.error().kind() == ErrorKind::Json) return out;
  if (!record) return fail(std::move(record).error());
  if (*record) {
    for (const SwapFile& file : (*record)->files) {
      for (const auto& name : {file.staged, file.aside}) {
        if (!name) continue;
        if (auto found = beside_in_record(storage, **record, file.path, *name)) out.insert(std::move(*found));
      }
    }
  }
  return out;
}

void forget_in_dead_notes(storage::LocalStorage& storage, const fs::path& root, const Namespace& ns,
                          const fs::path& file) {
  auto notes = notes_of(storage, root, ns);
  if (!notes) {
    warn_failure(file, notes.error());
    return;
  }
  for (const fs::path& note_file : *notes) {
    auto lock = storage.try_lock_file(note_file);
    if (!lock || !*lock) continue;  // gone, or a live flow's, which names only what it made
    auto note = read_note(storage, note_file, ns);
    if (!note || !*note) continue;
    std::vector<std::string> kept;
    bool named = false;
    for (std::string& name : (*note)->files) {
      const auto full = noted_file(storage, (*note)->working_folder, name);
      if (full && *full == file) {
        named = true;
      } else {
        kept.push_back(std::move(name));
      }
    }
    if (!named) continue;
    auto text = note_text(ns, (*note)->working_folder, kept);
    auto rewritten = text ? storage.write_file(note_file, *text) : Result<void>(fail(std::move(text).error()));
    if (!rewritten) {
      log::warn(kWorkingTemporariesTarget, "❌ Could not take {} out of {}, which goes instead: {}", file.string(),
                note_file.string(), rewritten.error().message());
      if (auto removed = storage.remove_file(note_file); !removed && removed.error().os_error() != ENOENT) {
        warn_failure(note_file, removed.error());
      }
    }
  }
}

void clean_dead_notes(storage::LocalStorage& storage, const fs::path& root, const Namespace& ns) {
  auto record = read_pending_swap(storage, root, ns);
  if (!record || *record) return;  // the swap's finishing owns its copies
  auto notes = notes_of(storage, root, ns);
  if (!notes) {
    log::warn(kWorkingTemporariesTarget, "❌ Could not list the notes of {}: {}", ns.to_string(),
              notes.error().message());
    return;
  }
  // A note is trusted only in the package's own working folder, as data.json gives it: one that
  // names another (a data root copied from another machine) goes without touching any file.
  auto package = lineage::read_package_lineage(storage, lineage::PackageLineageIo{paths::lineage_file(root), ns});
  for (const fs::path& note_file : *notes) {
    auto lock = storage.try_lock_file(note_file);
    if (!lock) {
      if (lock.error().os_error() != ENOENT) warn_failure(note_file, lock.error());
      continue;
    }
    if (!*lock) continue;  // a live flow's
    auto note = read_note(storage, note_file, ns);
    if (!note) {
      warn_failure(note_file, note.error());
      continue;
    }
    if (*note && (!package || fs::path((*note)->working_folder) != package->first)) {
      log::warn(kWorkingTemporariesTarget, "❌ Dropping the note {}: it names another working folder", note_file.string());
      clean_note(storage, note_file, Note{});
      continue;
    }
    // One that its writer did not finish writing names nothing it made.
    clean_note(storage, note_file, note->value_or(Note{}));
  }
}

}  // namespace zelto::flow

#pragma once
// The temporary files that the flows make in a package's working folder (the copies that DOWNLOAD
// and a swap place beside their working files, the probes of a swap), told apart from every other
// file there by a note, not by their names: a file named like the library's temporaries may be
// another program's, or come from another machine through a synced folder, and is the user's to
// see and keep.
//
// A flow notes the names it has chosen before it makes the first of those files: the note is a
// locked temporary file of its own under the data root (paths::temporaries_note_path), written
// and flushed first and held for as long as the flow may still make, fill or rename the files.
// Dropping it removes it, unless a file it names is still there. Its content, JSON:
//   {"namespace": "prefix/name", "working_folder": the folder, "files": [paths relative to it]}
// The kernel drops a dead process's lock, so a note that can be locked is a dead flow's: the next
// opening of its package removes what it names (and nothing else) and then the note.
#include <filesystem>
#include <set>
#include <vector>

#include "core/namespace.hpp"
#include "core/result.hpp"
#include "storage/local.hpp"

namespace zelto::flow {

inline constexpr std::string_view kWorkingTemporariesTarget = "zelto_core::flow::working_temporaries";

class TemporariesNote {
 public:
  // Notes `files` (full paths below `working_folder`, none made yet) and holds the note. Fails
  // before any of them may be made when the note cannot be written and flushed.
  static Result<TemporariesNote> begin(storage::LocalStorage& storage, const std::filesystem::path& root,
                                       const Namespace& ns, const std::filesystem::path& working_folder,
                                       const std::vector<std::filesystem::path>& files);

  TemporariesNote(TemporariesNote&& other) noexcept;
  TemporariesNote& operator=(TemporariesNote&&) = delete;
  // Removes the note once none of its files is left; one that a removal could not take keeps its
  // note, unlocked, as a dead flow's, for the next opening of the package to remove.
  ~TemporariesNote();

  // Takes `file` out of the note: it holds the user's bytes now, which no cleanup may take. The note
  // is written anew without it; where that fails the note goes altogether, so that what it named
  // is left to be seen as any file rather than removed.
  void forget(const std::filesystem::path& file);

 private:
  TemporariesNote(storage::LocalStorage& storage, storage::PendingFile note, std::filesystem::path root, Namespace ns,
                  std::filesystem::path working_folder, std::vector<std::filesystem::path> files)
      : storage_(&storage), note_(std::move(note)), root_(std::move(root)), namespace_(std::move(ns)),
        working_folder_(std::move(working_folder)), files_(std::move(files)) {}
  storage::LocalStorage* storage_;  // none once moved from
  storage::PendingFile note_;       // never committed
  std::filesystem::path root_;
  Namespace namespace_;
  std::filesystem::path working_folder_;
  std::vector<std::filesystem::path> files_;
};

// The same for the package's dead notes (those of stopped flows, whose files a later opening
// removes): every one that names `file` is written anew without it, or removed where it cannot be.
void forget_in_dead_notes(storage::LocalStorage& storage, const std::filesystem::path& root, const Namespace& ns,
                          const std::filesystem::path& file);

// The full paths of the temporary files that the package's flows noted (in every note, live or
// dead) and that its pending swap record names (staged copies and files moved aside): the files of
// its working folder that are the library's and not the user's. A note that cannot be read as one
// names nothing (it is still being written, so nothing it names exists yet).
Result<std::set<std::filesystem::path>> noted_temporaries(storage::LocalStorage& storage,
                                                          const std::filesystem::path& root, const Namespace& ns);

// Removes the files that the package's dead notes name, each only while it is a regular file with a
// temporary file's name inside the note's working folder, then the notes. Nothing while the package
// has a pending swap record: finishing the swap takes care of those copies. Best effort: a failure
// is logged, never the caller's.
void clean_dead_notes(storage::LocalStorage& storage, const std::filesystem::path& root, const Namespace& ns);

}  // namespace zelto::flow

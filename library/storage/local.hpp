#pragma once
// Local file storage: the one object through which the library touches the disk.
//
// `LocalStorage` offers the file operations the library needs. Its public operations are
// non-virtual; each is built from a small set of virtual primitives (one system call each),
// so a test double can fail any single step of any operation (tests/support/cpp/faulty_storage.hpp).
// `DiskStorage` is the real implementation over POSIX calls.
//
// Every file that the library rewrites goes through `write_file`, `copy` or a `PendingFile`:
// the bytes go to a temporary file in the destination's own folder, which is flushed to disk
// and then renamed over the destination. A failure at any step leaves the old file or the
// new one, never a truncated one, and the temporary file is removed.
//
// A process that dies part-way cannot remove its temporary file. Each one is therefore locked
// (flock) by its writer for as long as the writer may still rename it, and
// `remove_stale_temporaries` removes only those whose lock nobody holds: the kernel drops a dead
// writer's lock, so what a crash left is told apart from what a live writer is still filling.
// A name of that form proves nothing about who made the file, so such sweeps run only in the
// folders that the library alone writes (below the data root); in a working folder only the
// files that a note names are ours (flow/working_temporaries.hpp). A temporary folder
// (`create_temporary_dir`, for work that is built up in it and then renamed out) is locked by its
// maker the same way, for as long as the maker lives, and swept the same way.
//
// Failures are `Io` carrying the operating system's error unchanged (errno in `Error::os_error`),
// so callers can tell a missing file (ENOENT) from other failures. The operations block; the
// caller chooses the thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"

namespace zelto::storage {

using Bytes = std::vector<std::uint8_t>;
using Path = std::filesystem::path;

// Who may read what a creating operation makes.
enum class Access : std::uint8_t {
  Shared,   // folders 0777, files 0666, both less the process umask
  Private,  // folders 0700, files 0600 (token and credential files)
};

// The primitives, named so that a test double can pick the one to fail.
enum class Op : std::uint8_t {
  CreateDirAll,    // create a folder and its missing parents
  CreateFile,      // open a file for writing (create or truncate, or create new)
  Write,           // write bytes to an open file
  Sync,            // flush an open file to disk (fsync)
  Close,           // close an open file
  SyncDir,         // flush a folder's entries to disk after a rename
  Rename,          // move a file, replacing the destination
  RemoveFile,      // remove one file
  RemoveDirAll,    // remove a folder with everything in it
  OpenFile,        // open a file for reading
  Read,            // read from an open file
  Metadata,        // read the metadata of a path (following links)
  ReadDir,         // open a folder for listing
  ReadDirNext,     // read the next entry of a listing
  SetPermissions,  // change the mode bits of a path
  LinkMetadata,    // read the metadata of a path itself (a symbolic link is not followed)
  Canonical,       // resolve the symbolic links of a path's existing part
  CurrentDir,      // read the process's current folder
  RemoveUnlocked,  // remove a temporary file of ours that no writer holds locked any more
  LockFile,        // open a lock file (made when missing) and wait for its exclusive lock
  TryLockFile,     // open an existing file and take its exclusive lock unless another holds it
  Link,            // give a file a second name, never over an existing one
  CreateTempDir,   // make a folder of a new unique name and take its exclusive lock
  RemoveUnlockedDir,  // remove a temporary folder of ours that no maker holds locked any more
};
inline constexpr int kOpCount = 24;
std::string_view op_name(Op op);

struct Metadata {
  std::filesystem::file_type type;
  std::uint64_t size = 0;
  UtcTime modified;
  // The status change time: every write, and a rename too, moves it.
  UtcTime changed;
  // Which file it is on which device: a name that another file took since gives another pair.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Whether `now` is still the file `then` was, with no write since: the same device, length,
// modification time and change time. Across a rename (`renamed`), which moves the change time, the
// same inode tells it too. The inode alone is not enough, nor needed: some file systems (an rclone
// mount) number a file anew now and then, and report its modification time as its change time.
// A write in the clock tick of `then` may go unseen: the times are only as fine as the file system
// keeps them.
bool unchanged_since(const Metadata& then, const Metadata& now, bool renamed = false);
// Whether two looks found one file under two names (the same device and inode).
bool same_file(const Metadata& a, const Metadata& b);

// An open file for writing. Closed by the destructor when not closed before (errors then lost).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual const Path& path() const = 0;
  // Writes every byte, repeating partial writes; a write that accepts no byte while bytes remain
  // fails with `Io` "write zero".
  virtual Result<void> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Flushes the file's content to disk (fsync).
  virtual Result<void> sync() = 0;
  // Closes the file; later calls do nothing.
  virtual Result<void> close() = 0;
};

// An open file for reading.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  virtual const Path& path() const = 0;
  // Reads up to buffer.size() bytes at the current position; 0 at the end of the file.
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
  // Reads up to buffer.size() bytes at `offset` without moving the position; 0 past the end.
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
  // The file's current length in bytes.
  virtual Result<std::uint64_t> size() = 0;
  // What the open file is now (its type, length, times and identity), whatever name it has by then.
  virtual Result<Metadata> metadata() = 0;
};

struct DirEntry {
  Path path;                       // the listed folder joined with the entry's name
  std::filesystem::file_type type;  // the entry's own type; a symbolic link is not followed
};

// A folder listing in the order in which the system gives the entries ("." and ".." left out).
class DirReader {
 public:
  virtual ~DirReader() = default;
  // The next entry, none at the end; a failure to read an entry or its type is `Io`.
  virtual Result<std::optional<DirEntry>> next() = 0;
};

// A one-step replacement whose new file has taken its name, but whose folder could not be
// flushed afterwards: readers see the new file, and a crash may still bring the old one back.
struct Placed {
  std::optional<Error> not_durable;  // the flush's failure
};

class PendingFile;
class FolderSyncs;
class TemporaryDir;

// An exclusive lock on a file, held until dropped. Between processes too: the kernel drops the lock
// of a process that dies, so a lock is never left held by a crash.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// A folder just made under a new name, with its maker's lock on it (none on a file system without
// locks, where no sweep can lock it either).
struct LockedDir {
  Path path;
  std::unique_ptr<FileLock> lock;
};

class LocalStorage {
 public:
  LocalStorage() = default;
  LocalStorage(const LocalStorage&) = delete;
  LocalStorage& operator=(const LocalStorage&) = delete;
  virtual ~LocalStorage() = default;

  // --- Whole-file operations -------------------------------------------------------------------

  // Replaces the file's content with `bytes` in one step: creates the missing parent folders,
  // writes a temporary file beside the destination, flushes it and renames it into place.
  // A path without a parent folder (empty, or a bare root) fails with `MissingParentPath`
  // before anything is touched.
  Result<void> write_file(const Path& path, std::span<const std::uint8_t> bytes,
                          Access access = Access::Shared);
  Result<void> write_file(const Path& path, std::string_view text, Access access = Access::Shared);
  // The same, for a caller that must know what is on the disk when it fails: a failure here left
  // the old file; a new file that took its name but could not be made durable comes back as
  // `Placed` with the flush's error.
  Result<Placed> replace_file(const Path& path, std::string_view text, Access access = Access::Shared);
  // The whole content of a file (a folder of that name fails with EISDIR).
  Result<Bytes> read_file(const Path& path);
  // Copies a file's content over `destination` in one step, as `write_file` does; the
  // destination's folder must exist. Mode bits are not copied.
  Result<void> copy(const Path& source, const Path& destination);
  // The same, but the destination's folder is left to `syncs` to flush (once for all the files
  // a flow places there) instead of being flushed for this file alone.
  Result<void> copy(const Path& source, const Path& destination, FolderSyncs& syncs);
  // Replaces the file's content with the chunks that `next` gives, in order, until it gives none;
  // as `write_file` but the destination's folder must exist. A failing chunk (the stream's own
  // error, e.g. ByteStreamError) is returned unchanged and the destination is left as it was.
  using ChunkSource = std::function<Result<std::optional<Bytes>>()>;
  Result<void> write_stream(const Path& path, const ChunkSource& next, Access access = Access::Shared);
  // Starts a one-step replacement of `destination`: a temporary file in the destination's folder
  // (which must exist). Write into it, then `commit` renames it into place; dropping it
  // uncommitted removes it. For downloads that are checked before they become visible.
  Result<PendingFile> create_pending(const Path& destination, Access access = Access::Shared);
  // The same under a temporary name chosen beforehand with `temporary_path_for(destination)`, so
  // that it can be noted before the file exists. Created exclusively and locked the same way: a
  // file of that name already there fails with EEXIST.
  Result<PendingFile> create_pending_as(const Path& destination, const Path& temporary,
                                        Access access = Access::Shared);

  // --- Files and folders -----------------------------------------------------------------------

  // Creates the file for writing, or truncates an existing one; the parent folder must exist.
  Result<std::unique_ptr<WritableFile>> create_file(const Path& path, Access access = Access::Shared);
  Result<std::unique_ptr<ReadableFile>> open_file(const Path& path);
  // Creates the folder and every missing parent; an existing folder is no error. With
  // `Access::Private` every folder it creates gets mode 0700.
  Result<void> create_dir_all(const Path& dir, Access access = Access::Shared);
  // Creates the missing parent folders of a file's path.
  Result<void> create_parent_dirs(const Path& file, Access access = Access::Shared);
  // Moves a file in one step, replacing an existing destination file; the destination folder
  // must exist and lie on the same file system.
  Result<void> rename(const Path& source, const Path& destination);
  // The same, but only to a name that nothing holds: fails with EEXIST, touching nothing, when a
  // file (or anything else) has the destination's name, even one that took it a moment ago. A file
  // system without the flag for that (bindfs, NFS) gets a hard link made and the old name removed;
  // one without hard links either (an rclone mount) a plain rename right after a look at the name,
  // which a file that takes the name between the two is lost to: the only way left to move there.
  // Stopped between the link and the removal, the file has both names.
  Result<void> rename_new(const Path& source, const Path& destination);
  Result<void> remove_file(const Path& path);
  // Removes the folder with everything in it; a missing folder fails with ENOENT.
  Result<void> remove_dir_all(const Path& dir);
  Result<std::unique_ptr<DirReader>> read_dir(const Path& dir);
  // True when the metadata of the path can be read (following links); any failure answers false.
  bool exists(const Path& path);
  Result<Metadata> metadata(const Path& path);
  // The metadata of the path's own entry: a symbolic link reports `symlink` and is not followed.
  Result<Metadata> link_metadata(const Path& path);
  // The last-modification time at the file system's full precision.
  Result<UtcTime> modified(const Path& path);
  Result<void> set_permissions(const Path& path, std::filesystem::perms mode);
  // The path with `.` and `..` folded and every symbolic link of its longest existing leading
  // part resolved; the part that does not exist yet follows as given.
  Result<Path> weakly_canonical(const Path& path);
  // The path made absolute against the process's current folder (not normalised); an absolute
  // or empty path is returned as given without asking for the folder.
  Result<Path> absolute(const Path& path);
  // Makes a new folder `parent`/".tmp" + 6 random letters and digits (`parent` must exist), locked
  // by this process until the returned object is dropped, which removes it with what is in it.
  // A sweep that takes the new folder before its lock is held makes this try another name.
  Result<TemporaryDir> create_temporary_dir(const Path& parent);
  // Removes the temporary files (see `is_temporary_name`) and temporary folders (see
  // `is_temporary_dir_name`) directly in `folder` that no writer holds any more: those that a
  // process killed part-way, or a removal that failed, left behind. A temporary folder goes only
  // while it holds nothing but files: one with a folder or a link inside is not one that a maker
  // left. Entries of any other name or type are never touched; a folder that does not exist holds
  // none. Gives how many were removed; the first failure ends the sweep.
  Result<std::size_t> remove_stale_temporaries(const Path& folder);
  // Waits for the exclusive lock of the file at `path` (created empty when missing; its folder must
  // exist) and holds it until the returned lock is dropped. For work that must not overlap, in this
  // process or another; the file itself is never read or written, so read access to it is enough.
  Result<std::unique_ptr<FileLock>> lock_file(const Path& path);
  // The exclusive lock of the EXISTING file at `path` (never made; a symbolic link is not
  // followed), taken without waiting: none while another holder, in this process or another, has
  // it. Tells a temporary file whose writer is gone from one still held.
  Result<std::optional<std::unique_ptr<FileLock>>> try_lock_file(const Path& path);

 protected:
  // The primitives. Each is one system call (or one small loop of them) and reports `Io`.
  virtual Result<void> do_create_dir_all(const Path& dir, Access access) = 0;
  // `exclusive`: fail with EEXIST instead of truncating an existing file.
  virtual Result<std::unique_ptr<WritableFile>> do_create_file(const Path& path, Access access,
                                                               bool exclusive) = 0;
  virtual Result<void> do_sync_dir(const Path& dir) = 0;
  // `replace`: an existing destination is replaced; otherwise EEXIST, and EINVAL or ENOSYS where the
  // file system cannot refuse to replace.
  virtual Result<void> do_rename(const Path& source, const Path& destination, bool replace) = 0;
  // A second name for the file `source`; EEXIST when the name is taken.
  virtual Result<void> do_link(const Path& source, const Path& destination) = 0;
  virtual Result<void> do_remove_file(const Path& path) = 0;
  virtual Result<void> do_remove_dir_all(const Path& dir) = 0;
  virtual Result<std::unique_ptr<ReadableFile>> do_open_file(const Path& path) = 0;
  virtual Result<Metadata> do_metadata(const Path& path) = 0;
  virtual Result<Metadata> do_link_metadata(const Path& path) = 0;
  virtual Result<std::unique_ptr<DirReader>> do_read_dir(const Path& dir) = 0;
  virtual Result<void> do_set_permissions(const Path& path, std::filesystem::perms mode) = 0;
  virtual Result<Path> do_weakly_canonical(const Path& path) = 0;
  virtual Result<Path> do_current_dir() = 0;
  // Removes the regular file `path` (not following a link) only if no writer holds its lock:
  // true when removed, false when a writer holds it or it is gone or not a regular file.
  virtual Result<bool> do_remove_unlocked(const Path& path) = 0;
  virtual Result<std::unique_ptr<FileLock>> do_lock_file(const Path& path) = 0;
  virtual Result<std::optional<std::unique_ptr<FileLock>>> do_try_lock_file(const Path& path) = 0;
  // Makes a folder of a new temporary name in `parent` and locks it. EEXIST when a sweep took it
  // before the lock was held: the caller then tries another name.
  virtual Result<LockedDir> do_create_temporary_dir(const Path& parent) = 0;
  // Removes the folder `path` (not following a link) with the files in it, only if no maker holds
  // its lock and it holds nothing but files: true when removed, false when it is held, gone, or not
  // such a folder.
  virtual Result<bool> do_remove_unlocked_dir(const Path& path) = 0;

 private:
  friend class PendingFile;
  friend class FolderSyncs;
  Result<PendingFile> pending_with(const Path& destination, Access access, std::span<const std::uint8_t> bytes,
                                   ReadableFile* source);
  Result<Placed> replace_with(const Path& destination, Access access,
                              std::span<const std::uint8_t> bytes, ReadableFile* source);
};

// The real file system.
class DiskStorage : public LocalStorage {
 public:
  DiskStorage() = default;

 protected:
  Result<void> do_create_dir_all(const Path& dir, Access access) override;
  Result<std::unique_ptr<WritableFile>> do_create_file(const Path& path, Access access,
                                                       bool exclusive) override;
  Result<void> do_sync_dir(const Path& dir) override;
  Result<void> do_rename(const Path& source, const Path& destination, bool replace) override;
  Result<void> do_link(const Path& source, const Path& destination) override;
  Result<void> do_remove_file(const Path& path) override;
  Result<void> do_remove_dir_all(const Path& dir) override;
  Result<std::unique_ptr<ReadableFile>> do_open_file(const Path& path) override;
  Result<Metadata> do_metadata(const Path& path) override;
  Result<Metadata> do_link_metadata(const Path& path) override;
  Result<std::unique_ptr<DirReader>> do_read_dir(const Path& dir) override;
  Result<void> do_set_permissions(const Path& path, std::filesystem::perms mode) override;
  Result<Path> do_weakly_canonical(const Path& path) override;
  Result<Path> do_current_dir() override;
  Result<bool> do_remove_unlocked(const Path& path) override;
  Result<std::unique_ptr<FileLock>> do_lock_file(const Path& path) override;
  Result<std::optional<std::unique_ptr<FileLock>>> do_try_lock_file(const Path& path) override;
  Result<LockedDir> do_create_temporary_dir(const Path& parent) override;
  Result<bool> do_remove_unlocked_dir(const Path& path) override;
};

// A folder of `LocalStorage::create_temporary_dir`, held locked by its maker. Move-only; dropping
// it removes the folder with everything in it and only then lets go of the lock. A removal that
// fails (or a maker killed before it) leaves the folder unlocked, for a later sweep of its parent.
class TemporaryDir {
 public:
  TemporaryDir(TemporaryDir&& other) noexcept;
  TemporaryDir& operator=(TemporaryDir&&) = delete;
  TemporaryDir(const TemporaryDir&) = delete;
  TemporaryDir& operator=(const TemporaryDir&) = delete;
  ~TemporaryDir();

  const Path& path() const { return path_; }

 private:
  friend class LocalStorage;
  TemporaryDir(LocalStorage& storage, LockedDir made)
      : storage_(&storage), path_(std::move(made.path)), lock_(std::move(made.lock)) {}

  LocalStorage* storage_;  // none once moved from
  Path path_;
  std::unique_ptr<FileLock> lock_;
};

// A temporary file that replaces its destination when committed. Move-only; an uncommitted
// one is closed and removed when dropped.
class PendingFile {
 public:
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  const Path& destination() const { return destination_; }
  const Path& temporary_path() const { return temporary_; }
  WritableFile& file() { return *file_; }
  Result<void> write_all(std::span<const std::uint8_t> bytes) { return file_->write_all(bytes); }

  // Flushes and closes the temporary file, renames it over the destination and flushes the
  // folder. On failure the temporary file is removed and the destination is left as it was,
  // unless only the folder's flush failed (the new file is in place then; see `commit_placed`).
  Result<void> commit();
  // The same, telling a failed flush of the folder after the rename apart (`Placed`).
  Result<Placed> commit_placed();
  // The same onto another name in the same folder (a name known only once the content is
  // written, such as a manifest's top hash).
  Result<void> commit_as(const Path& destination);
  // Flushes and closes the temporary file and renames it over the destination, as `commit`
  // does, but leaves flushing the folder to `syncs`: the file's content is on disk before its
  // name appears, and its name is on disk once `syncs` has flushed.
  Result<void> commit(FolderSyncs& syncs);
  // The same, but only where nothing has the destination's name (EEXIST otherwise; the temporary
  // file is removed and whatever took the name is left alone).
  Result<void> commit_new(FolderSyncs& syncs);
  // Flushes and closes the temporary file and leaves it under its temporary name, for the caller to
  // rename into place later (`LocalStorage::rename`); its folder is left to `syncs` to flush. Gives
  // the temporary path. The file is no longer locked: in a folder that is swept, a sweep may take it
  // from then on. Working folders are never swept; a copy kept there is named in a note that its
  // flow holds (flow/working_temporaries.hpp), so nothing takes it while the flow lives.
  Result<Path> keep(FolderSyncs& syncs);
  // Closes and removes the temporary file; the destination is not touched.
  void discard();

 private:
  friend class LocalStorage;
  PendingFile(LocalStorage& storage, Path destination, Path temporary,
              std::unique_ptr<WritableFile> file)
      : storage_(&storage), destination_(std::move(destination)), temporary_(std::move(temporary)),
        file_(std::move(file)) {}

  Result<void> place(const Path& destination, bool replace = true);

  LocalStorage* storage_ = nullptr;
  Path destination_;
  Path temporary_;
  std::unique_ptr<WritableFile> file_;
  bool done_ = false;
};

// The folders into which a flow has renamed files, each flushed once when the flow is done
// instead of once per file. Whoever records a file in the lineage afterwards must call `sync`
// first, so that every file it names is on disk under its name.
class FolderSyncs {
 public:
  explicit FolderSyncs(LocalStorage& storage) : storage_(storage) {}
  FolderSyncs(const FolderSyncs&) = delete;
  FolderSyncs& operator=(const FolderSyncs&) = delete;

  // Notes the folder that holds `file`.
  void add_folder_of(const Path& file);
  // Flushes every noted folder once, in the order first noted; a failure stops at that folder
  // and keeps it and the ones after it noted.
  Result<void> sync();
  std::size_t pending() const { return folders_.size(); }

 private:
  LocalStorage& storage_;
  std::vector<Path> folders_;
};

// The `Io` error "write zero" of a write that accepted no byte.
Error write_zero_error();
// Reads into the whole buffer, repeating short reads, from the current position or from
// `offset`; the count read is less than buffer.size() only when the file ends first.
Result<std::size_t> read_full(ReadableFile& file, std::span<std::uint8_t> buffer);
Result<std::size_t> read_full_at(ReadableFile& file, std::uint64_t offset, std::span<std::uint8_t> buffer);

// The name of the temporary file that replaces `destination`: hidden, in the same folder,
// unique per call: "." + the destination's name (cut to 200 bytes) + "." + 16 lowercase
// hexadecimal digits + ".tmp". Exposed so tests can recognise leftovers.
Path temporary_path_for(const Path& destination);
inline constexpr std::string_view kTemporarySuffix = ".tmp";
// Whether a file name has the form of `temporary_path_for`'s names. The form alone does not make a
// file ours: another program, or another machine through a synced folder, may name a file so.
// Sweeps remove such files once unlocked only in the data root's own folders; the status of a
// working folder walks them like any file, but for those that a note names
// (flow/working_temporaries.hpp).
bool is_temporary_name(std::string_view name);
// The form of `create_temporary_dir`'s names: ".tmp" and 6 ASCII letters or digits.
inline constexpr std::string_view kTemporaryDirPrefix = ".tmp";
bool is_temporary_dir_name(std::string_view name);

}  // namespace zelto::storage

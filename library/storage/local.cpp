#include "storage/local.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/interrupted.hpp"

namespace zelto::storage {
namespace {

constexpr std::size_t kCopyBuffer = 64 * 1024;
// Keeps the temporary name within the usual 255-byte limit of a file name.
constexpr std::size_t kMaxNameInTemporary = 200;
constexpr int kTemporaryAttempts = 8;

mode_t dir_mode(Access access) { return access == Access::Private ? 0700 : 0777; }
mode_t file_mode(Access access) { return access == Access::Private ? 0600 : 0666; }

std::filesystem::file_type type_of(mode_t mode) {
  using std::filesystem::file_type;
  if (S_ISREG(mode)) return file_type::regular;
  if (S_ISDIR(mode)) return file_type::directory;
  if (S_ISLNK(mode)) return file_type::symlink;
  if (S_ISBLK(mode)) return file_type::block;
  if (S_ISCHR(mode)) return file_type::character;
  if (S_ISFIFO(mode)) return file_type::fifo;
  if (S_ISSOCK(mode)) return file_type::socket;
  return file_type::unknown;
}

UtcTime time_of(const struct timespec& at) {
  const auto since_epoch = std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec);
  return UtcTime(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch));
}

Metadata metadata_of(const struct stat& st) {
  return Metadata{type_of(st.st_mode),
                  static_cast<std::uint64_t>(st.st_size),
                  time_of(st.st_mtim),
                  time_of(st.st_ctim),
                  static_cast<std::uint64_t>(st.st_dev),
                  static_cast<std::uint64_t>(st.st_ino)};
}

// The folder in which a path's entry lives; "." for a bare relative name.
Path folder_of(const Path& path) {
  Path parent = path.parent_path();
  return parent.empty() ? Path(".") : parent;
}

class DiskWritableFile final : public WritableFile {
 public:
  // `lock_fd`: a second descriptor of the file that holds its flock, or -1. It outlives close(),
  // so a temporary file stays locked until its writer drops it, after the rename.
  DiskWritableFile(Path path, int fd, int lock_fd = -1) : path_(std::move(path)), fd_(fd), lock_fd_(lock_fd) {}
  ~DiskWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }
  const Path& path() const override { return path_; }

  Result<void> write_all(std::span<const std::uint8_t> bytes) override {
    if (fd_ < 0) return fail(Error::io_errno(EBADF));
    while (!bytes.empty()) {
      const ssize_t n = retry_interrupted([&] { return ::write(fd_, bytes.data(), bytes.size()); });
      if (n < 0) return fail(Error::io_errno(errno));
      if (n == 0) return fail(write_zero_error());
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  Result<void> sync() override {
    if (fd_ < 0) return fail(Error::io_errno(EBADF));
    if (::fsync(fd_) != 0) return fail(Error::io_errno(errno));
    return {};
  }

  Result<void> close() override {
    if (fd_ < 0) return {};
    const int fd = fd_;
    fd_ = -1;
    // After close() fails with EINTR the descriptor is gone on Linux; only EIO and the like count.
    if (::close(fd) != 0 && errno != EINTR) return fail(Error::io_errno(errno));
    return {};
  }

 private:
  Path path_;
  int fd_;
  int lock_fd_;
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Locks the temporary file that `write_fd` has just created at `path`, through a descriptor of
// its own. -1 with errno EEXIST when a sweep took the file first (it holds the lock, or has
// already unlinked the name): the caller then tries another name. A file system without flock
// leaves the file unlocked (-1, errno 0), which a sweep there cannot lock either, so leaves alone.
int lock_new_temporary(const Path& path, int write_fd) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    errno = errno == ENOENT ? EEXIST : 0;
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err == EWOULDBLOCK ? EEXIST : 0;
    return -1;
  }
  // Locked, but a sweep may have unlinked the name between our open and our lock.
  struct stat named {}, locked {}, written {};
  if (::lstat(path.c_str(), &named) != 0 || ::fstat(fd, &locked) != 0 || ::fstat(write_fd, &written) != 0 ||
      !same_file(named, locked) || !same_file(locked, written)) {
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

class DiskFileLock final : public FileLock {
 public:
  explicit DiskFileLock(int fd) : fd_(fd) {}
  ~DiskFileLock() override { ::close(fd_); }  // closing the only descriptor drops the lock

 private:
  int fd_;
};

// Closes a descriptor on every way out.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

class DiskReadableFile final : public ReadableFile {
 public:
  DiskReadableFile(Path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~DiskReadableFile() override { ::close(fd_); }
  const Path& path() const override { return path_; }

  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const ssize_t n = retry_interrupted([&] { return ::read(fd_, buffer.data(), buffer.size()); });
    if (n < 0) return fail(Error::io_errno(errno));
    return static_cast<std::size_t>(n);
  }

  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    const ssize_t n = retry_interrupted(
        [&] { return ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset)); });
    if (n < 0) return fail(Error::io_errno(errno));
    return static_cast<std::size_t>(n);
  }

  Result<std::uint64_t> size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(Error::io_errno(errno));
    return static_cast<std::uint64_t>(st.st_size);
  }

  Result<Metadata> metadata() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(Error::io_errno(errno));
    return metadata_of(st);
  }

 private:
  Path path_;
  int fd_;
};

class DiskDirReader final : public DirReader {
 public:
  DiskDirReader(Path dir, DIR* handle) : dir_(std::move(dir)), handle_(handle) {}
  ~DiskDirReader() override { ::closedir(handle_); }

  Result<std::optional<DirEntry>> next() override {
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(handle_);
      if (entry == nullptr) {
        if (errno != 0) return fail(Error::io_errno(errno));
        return std::optional<DirEntry>();
      }
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      DirEntry out{dir_ / std::string(name), std::filesystem::file_type::unknown};
      switch (entry->d_type) {
        case DT_REG: out.type = std::filesystem::file_type::regular; break;
        case DT_DIR: out.type = std::filesystem::file_type::directory; break;
        case DT_LNK: out.type = std::filesystem::file_type::symlink; break;
        case DT_BLK: out.type = std::filesystem::file_type::block; break;
        case DT_CHR: out.type = std::filesystem::file_type::character; break;
        case DT_FIFO: out.type = std::filesystem::file_type::fifo; break;
        case DT_SOCK: out.type = std::filesystem::file_type::socket; break;
        default: {
          // The file system does not report types in listings: ask for the entry itself.
          struct stat st {};
          if (::fstatat(::dirfd(handle_), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return fail(Error::io_errno(errno));
          }
          out.type = type_of(st.st_mode);
        }
      }
      return std::optional<DirEntry>(std::move(out));
    }
  }

 private:
  Path dir_;
  DIR* handle_;
};

// A replacement whose folder could not be flushed is a failure to a caller that does not ask.
Result<void> durable(Result<Placed> placed) {
  if (!placed) return fail(std::move(placed).error());
  if (placed->not_durable) return fail(std::move(*placed->not_durable));
  return {};
}

bool is_dir(const Path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: the parents first, then the folder; a folder that exists (or appears meanwhile) is fine.
Result<void> make_dirs(const Path& dir, mode_t mode) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), mode) == 0) return {};
  const int err = errno;
  if (err != ENOENT) {
    if (is_dir(dir)) return {};
    return fail(Error::io_errno(err));
  }
  const Path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return fail(Error::io_errno(err));
  ZELTO_TRY_VOID(make_dirs(parent, mode));
  if (::mkdir(dir.c_str(), mode) == 0) return {};
  const int again = errno;
  if (is_dir(dir)) return {};
  return fail(Error::io_errno(again));
}

}  // namespace

std::string_view op_name(Op op) {
  static constexpr std::array<std::string_view, kOpCount> kNames{
      "CreateDirAll", "CreateFile", "Write",   "Sync",     "Close",   "SyncDir",     "Rename",
      "RemoveFile",   "RemoveDirAll", "OpenFile", "Read", "Metadata", "ReadDir", "ReadDirNext",
      "SetPermissions", "LinkMetadata", "Canonical", "CurrentDir", "RemoveUnlocked", "LockFile",
      "TryLockFile", "Link", "CreateTempDir", "RemoveUnlockedDir"};
  return kNames[static_cast<std::size_t>(op)];
}

bool unchanged_since(const Metadata& then, const Metadata& now, bool renamed) {
  if (then.type != now.type || then.device != now.device || then.size != now.size || then.modified != now.modified) {
    return false;
  }
  // The change time moves with every write and every rename, and no program can set it: a file
  // saved in the name's place meanwhile has a newer one. Only a rename of the file itself moves it
  // too, and then the same inode tells that it is still the file.
  return then.changed == now.changed || (renamed && then.inode == now.inode);
}

bool same_file(const Metadata& a, const Metadata& b) { return a.device == b.device && a.inode == b.inode; }

Error write_zero_error() {
  return Error::wrap(ErrorKind::Io, Cause{"write zero", "Kind(WriteZero)", 0});
}

Result<std::size_t> read_full(ReadableFile& file, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::size_t n = ZELTO_TRY(file.read(buffer.subspan(done)));
    if (n == 0) break;
    done += n;
  }
  return done;
}

Result<std::size_t> read_full_at(ReadableFile& file, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::size_t n = ZELTO_TRY(file.read_at(offset + done, buffer.subspan(done)));
    if (n == 0) break;
    done += n;
  }
  return done;
}

Path temporary_path_for(const Path& destination) {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  std::string name = destination.filename().string();
  if (name.size() > kMaxNameInTemporary) name.resize(kMaxNameInTemporary);
  const std::uint64_t unique = seed ^ (counter.fetch_add(1) * 0x9e3779b97f4a7c15ULL) ^
                               static_cast<std::uint64_t>(::getpid());
  return destination.parent_path() / fmt::format(".{}.{:016x}{}", name, unique, kTemporarySuffix);
}

bool is_temporary_name(std::string_view name) {
  constexpr std::size_t kHexDigits = 16;
  // "." + at least one byte + "." + 16 hex digits + ".tmp"
  if (name.size() < 2 + 1 + kHexDigits + kTemporarySuffix.size() || name.front() != '.' ||
      !name.ends_with(kTemporarySuffix)) {
    return false;
  }
  const std::string_view stem = name.substr(0, name.size() - kTemporarySuffix.size());
  const std::string_view hex = stem.substr(stem.size() - kHexDigits);
  if (stem[stem.size() - kHexDigits - 1] != '.') return false;
  return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_temporary_dir_name(std::string_view name) {
  // mkdtemp's six characters are ASCII letters and digits.
  constexpr std::size_t kRandom = 6;
  if (name.size() != kTemporaryDirPrefix.size() + kRandom || !name.starts_with(kTemporaryDirPrefix)) return false;
  const std::string_view random = name.substr(kTemporaryDirPrefix.size());
  return std::all_of(random.begin(), random.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// --- LocalStorage ------------------------------------------------------------------------------

Result<void> LocalStorage::write_file(const Path& path, std::span<const std::uint8_t> bytes,
                                      Access access) {
  // A path without a parent: empty, or a root with nothing after it.
  if (path.empty() || !path.has_relative_path()) return fail(Error::missing_parent_path(path));
  ZELTO_TRY_VOID(do_create_dir_all(path.parent_path(), access));
  return durable(replace_with(path, access, bytes, nullptr));
}

Result<void> LocalStorage::write_file(const Path& path, std::string_view text, Access access) {
  return write_file(path,
                    std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                  text.size()),
                    access);
}

Result<Placed> LocalStorage::replace_file(const Path& path, std::string_view text, Access access) {
  if (path.empty() || !path.has_relative_path()) return fail(Error::missing_parent_path(path));
  ZELTO_TRY_VOID(do_create_dir_all(path.parent_path(), access));
  return replace_with(path, access,
                      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                      nullptr);
}

Result<Bytes> LocalStorage::read_file(const Path& path) {
  auto file = ZELTO_TRY(do_open_file(path));
  Bytes out;
  if (auto size = file->size(); size && *size > 0) out.reserve(static_cast<std::size_t>(*size));
  std::array<std::uint8_t, kCopyBuffer> buffer{};
  for (;;) {
    const std::size_t n = ZELTO_TRY(file->read(buffer));
    if (n == 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

Result<void> LocalStorage::copy(const Path& source, const Path& destination) {
  auto input = ZELTO_TRY(do_open_file(source));
  return durable(replace_with(destination, Access::Shared, {}, input.get()));
}

Result<void> LocalStorage::write_stream(const Path& path, const ChunkSource& next, Access access) {
  auto pending = ZELTO_TRY(create_pending(path, access));
  for (;;) {
    std::optional<Bytes> chunk = ZELTO_TRY(next());
    if (!chunk) break;
    ZELTO_TRY_VOID(pending.write_all(*chunk));
  }
  return pending.commit();
}

Result<PendingFile> LocalStorage::create_pending(const Path& destination, Access access) {
  for (int attempt = 1;; ++attempt) {
    auto pending = create_pending_as(destination, temporary_path_for(destination), access);
    if (pending || pending.error().os_error() != EEXIST || attempt == kTemporaryAttempts) return pending;
  }
}

Result<PendingFile> LocalStorage::create_pending_as(const Path& destination, const Path& temporary, Access access) {
  auto file = ZELTO_TRY(do_create_file(temporary, access, /*exclusive=*/true));
  return PendingFile(*this, destination, temporary, std::move(file));
}

Result<void> LocalStorage::copy(const Path& source, const Path& destination, FolderSyncs& syncs) {
  auto input = ZELTO_TRY(do_open_file(source));
  auto pending = ZELTO_TRY(pending_with(destination, Access::Shared, {}, input.get()));
  return pending.commit(syncs);
}

Result<PendingFile> LocalStorage::pending_with(const Path& destination, Access access,
                                               std::span<const std::uint8_t> bytes, ReadableFile* source) {
  auto pending = ZELTO_TRY(create_pending(destination, access));
  if (source == nullptr) {
    ZELTO_TRY_VOID(pending.write_all(bytes));
  } else {
    std::vector<std::uint8_t> buffer(kCopyBuffer);
    for (;;) {
      const std::size_t n = ZELTO_TRY(source->read(buffer));
      if (n == 0) break;
      ZELTO_TRY_VOID(pending.write_all(std::span<const std::uint8_t>(buffer.data(), n)));
    }
  }
  return pending;
}

Result<Placed> LocalStorage::replace_with(const Path& destination, Access access,
                                          std::span<const std::uint8_t> bytes, ReadableFile* source) {
  auto pending = ZELTO_TRY(pending_with(destination, access, bytes, source));
  return pending.commit_placed();
}

Result<std::unique_ptr<WritableFile>> LocalStorage::create_file(const Path& path, Access access) {
  return do_create_file(path, access, /*exclusive=*/false);
}

Result<std::unique_ptr<ReadableFile>> LocalStorage::open_file(const Path& path) {
  return do_open_file(path);
}

Result<void> LocalStorage::create_dir_all(const Path& dir, Access access) {
  return do_create_dir_all(dir, access);
}

Result<void> LocalStorage::create_parent_dirs(const Path& file, Access access) {
  const Path parent = file.parent_path();
  if (parent.empty()) return {};
  return do_create_dir_all(parent, access);
}

Result<void> LocalStorage::rename(const Path& source, const Path& destination) {
  return do_rename(source, destination, /*replace=*/true);
}

namespace {

// What a link(2) that fails says of the file system rather than of the names: it makes no hard
// links here (EPERM is also the answer of a protected link, which a rename does not need either).
bool no_hard_links(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOTSUP || err == ENOSYS || err == EINVAL || err == EIO ||
         err == EMLINK;
}

}  // namespace

Result<void> LocalStorage::rename_new(const Path& source, const Path& destination) {
  auto moved = do_rename(source, destination, /*replace=*/false);
  if (moved || (moved.error().os_error() != EINVAL && moved.error().os_error() != ENOSYS)) return moved;
  // The new name is made only where there is none; then the old one goes.
  auto linked = do_link(source, destination);
  if (linked) {
    if (auto removed = do_remove_file(source); !removed) {
      (void)do_remove_file(destination);
      return removed;
    }
    return {};
  }
  if (!no_hard_links(linked.error().os_error())) return linked;
  auto there = do_link_metadata(destination);
  if (there) return fail(Error::io_errno(EEXIST));
  if (there.error().os_error() != ENOENT) return fail(std::move(there).error());
  return do_rename(source, destination, /*replace=*/true);
}

Result<void> LocalStorage::remove_file(const Path& path) { return do_remove_file(path); }

Result<void> LocalStorage::remove_dir_all(const Path& dir) { return do_remove_dir_all(dir); }

Result<std::unique_ptr<DirReader>> LocalStorage::read_dir(const Path& dir) { return do_read_dir(dir); }

bool LocalStorage::exists(const Path& path) { return do_metadata(path).has_value(); }

Result<Metadata> LocalStorage::metadata(const Path& path) { return do_metadata(path); }

Result<Metadata> LocalStorage::link_metadata(const Path& path) { return do_link_metadata(path); }

Result<UtcTime> LocalStorage::modified(const Path& path) {
  const Metadata meta = ZELTO_TRY(do_metadata(path));
  return meta.modified;
}

Result<void> LocalStorage::set_permissions(const Path& path, std::filesystem::perms mode) {
  return do_set_permissions(path, mode);
}

Result<Path> LocalStorage::weakly_canonical(const Path& path) { return do_weakly_canonical(path); }

Result<Path> LocalStorage::absolute(const Path& path) {
  if (path.is_absolute() || path.empty()) return path;
  const Path current = ZELTO_TRY(do_current_dir());
  return current / path;
}

Result<TemporaryDir> LocalStorage::create_temporary_dir(const Path& parent) {
  for (int attempt = 1;; ++attempt) {
    auto made = do_create_temporary_dir(parent);
    if (made) return TemporaryDir(*this, std::move(*made));
    if (made.error().os_error() != EEXIST || attempt == kTemporaryAttempts) return fail(std::move(made).error());
  }
}

Result<std::size_t> LocalStorage::remove_stale_temporaries(const Path& folder) {
  auto listing = do_read_dir(folder);
  if (!listing) {
    if (listing.error().os_error() == ENOENT) return std::size_t{0};
    return fail(std::move(listing).error());
  }
  std::size_t removed = 0;
  while (auto entry = ZELTO_TRY((*listing)->next())) {
    const std::string name = entry->path.filename().native();
    if (entry->type == std::filesystem::file_type::regular && is_temporary_name(name)) {
      if (ZELTO_TRY(do_remove_unlocked(entry->path))) ++removed;
    } else if (entry->type == std::filesystem::file_type::directory && is_temporary_dir_name(name)) {
      if (ZELTO_TRY(do_remove_unlocked_dir(entry->path))) ++removed;
    }
  }
  return removed;
}

Result<std::unique_ptr<FileLock>> LocalStorage::lock_file(const Path& path) { return do_lock_file(path); }

Result<std::optional<std::unique_ptr<FileLock>>> LocalStorage::try_lock_file(const Path& path) {
  return do_try_lock_file(path);
}

// --- PendingFile -------------------------------------------------------------------------------

PendingFile::PendingFile(PendingFile&& other) noexcept
    : storage_(other.storage_),
      destination_(std::move(other.destination_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      done_(other.done_) {
  other.done_ = true;
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    storage_ = other.storage_;
    destination_ = std::move(other.destination_);
    temporary_ = std::move(other.temporary_);
    file_ = std::move(other.file_);
    done_ = other.done_;
    other.done_ = true;
  }
  return *this;
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() {
  if (done_) return;
  done_ = true;
  if (file_) (void)file_->close();
  // Best effort: the failure that led here is the one the caller reports. What stays is left
  // unlocked when the file is dropped, for a later sweep.
  (void)storage_->do_remove_file(temporary_);
  file_.reset();
}

Result<void> PendingFile::commit() { return commit_as(destination_); }

Result<Placed> PendingFile::commit_placed() {
  ZELTO_TRY_VOID(place(destination_));
  // The rename is in place: a failed flush no longer undoes it, the caller must know.
  if (auto synced = storage_->do_sync_dir(folder_of(destination_)); !synced) {
    return Placed{std::move(synced).error()};
  }
  return Placed{};
}

Result<void> PendingFile::place(const Path& destination, bool replace) {
  if (done_) return fail(Error::io_errno(EBADF));
  auto steps = [&]() -> Result<void> {
    ZELTO_TRY_VOID(file_->sync());
    ZELTO_TRY_VOID(file_->close());
    return storage_->do_rename(temporary_, destination, replace);
  };
  if (auto moved = steps(); !moved) {
    discard();
    return moved;
  }
  done_ = true;
  file_.reset();  // the temporary name is gone: its lock can go
  return {};
}

Result<void> PendingFile::commit_as(const Path& destination) {
  ZELTO_TRY_VOID(place(destination));
  // The rename is in place; flushing the folder makes it survive a crash.
  return storage_->do_sync_dir(folder_of(destination));
}

Result<Path> PendingFile::keep(FolderSyncs& syncs) {
  if (done_) return fail(Error::io_errno(EBADF));
  auto steps = [&]() -> Result<void> {
    ZELTO_TRY_VOID(file_->sync());
    return file_->close();
  };
  if (auto closed = steps(); !closed) {
    discard();
    return fail(std::move(closed).error());
  }
  done_ = true;
  file_.reset();
  syncs.add_folder_of(temporary_);
  return temporary_;
}

Result<void> PendingFile::commit(FolderSyncs& syncs) {
  ZELTO_TRY_VOID(place(destination_));
  syncs.add_folder_of(destination_);
  return {};
}

Result<void> PendingFile::commit_new(FolderSyncs& syncs) {
  ZELTO_TRY_VOID(place(destination_, /*replace=*/false));
  syncs.add_folder_of(destination_);
  return {};
}

// --- TemporaryDir ------------------------------------------------------------------------------

TemporaryDir::TemporaryDir(TemporaryDir&& other) noexcept
    : storage_(std::exchange(other.storage_, nullptr)), path_(std::move(other.path_)), lock_(std::move(other.lock_)) {}

TemporaryDir::~TemporaryDir() {
  if (storage_ == nullptr) return;
  // Removed while still locked, so that no sweep takes part of it meanwhile; a failure leaves it
  // unlocked once the lock goes, for the next sweep.
  (void)storage_->remove_dir_all(path_);
  lock_.reset();
}

// --- FolderSyncs -------------------------------------------------------------------------------

void FolderSyncs::add_folder_of(const Path& file) {
  Path folder = folder_of(file);
  // A flow places its files in a handful of folders: a scan of the short list is enough.
  if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) folders_.push_back(std::move(folder));
}

Result<void> FolderSyncs::sync() {
  std::size_t done = 0;
  for (; done < folders_.size(); ++done) {
    if (auto synced = storage_.do_sync_dir(folders_[done]); !synced) {
      folders_.erase(folders_.begin(), folders_.begin() + static_cast<std::ptrdiff_t>(done));
      return synced;
    }
  }
  folders_.clear();
  return {};
}

// --- DiskStorage -------------------------------------------------------------------------------

Result<void> DiskStorage::do_create_dir_all(const Path& dir, Access access) {
  return make_dirs(dir, dir_mode(access));
}

Result<std::unique_ptr<WritableFile>> DiskStorage::do_create_file(const Path& path, Access access,
                                                                  bool exclusive) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, file_mode(access));
  if (fd < 0) return fail(Error::io_errno(errno));
  int lock_fd = -1;
  // Only temporary files are created exclusively; they are locked for as long as their writer lives.
  if (exclusive) {
    lock_fd = lock_new_temporary(path, fd);
    if (lock_fd < 0 && errno == EEXIST) {
      ::close(fd);
      return fail(Error::io_errno(EEXIST));
    }
  }
  return std::unique_ptr<WritableFile>(std::make_unique<DiskWritableFile>(path, fd, lock_fd));
}

Result<void> DiskStorage::do_sync_dir(const Path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error::io_errno(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; the rename is then as durable as they make it.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return fail(Error::io_errno(err));
  return {};
}

Result<void> DiskStorage::do_rename(const Path& source, const Path& destination, bool replace) {
  if (replace) {
    if (::rename(source.c_str(), destination.c_str()) != 0) return fail(Error::io_errno(errno));
    return {};
  }
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
    return fail(Error::io_errno(errno));
  }
  return {};
}

Result<void> DiskStorage::do_link(const Path& source, const Path& destination) {
  if (::link(source.c_str(), destination.c_str()) != 0) return fail(Error::io_errno(errno));
  return {};
}

Result<void> DiskStorage::do_remove_file(const Path& path) {
  if (::unlink(path.c_str()) != 0) return fail(Error::io_errno(errno));
  return {};
}

Result<void> DiskStorage::do_remove_dir_all(const Path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(Error::io_errno(errno));
  // A link to a folder is removed itself, never followed.
  if (S_ISLNK(st.st_mode)) return do_remove_file(dir);
  if (!S_ISDIR(st.st_mode)) return fail(Error::io_errno(ENOTDIR));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) return fail(Error::io(ec));
  return {};
}

Result<std::unique_ptr<ReadableFile>> DiskStorage::do_open_file(const Path& path) {
  const int fd = retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return fail(Error::io_errno(errno));
  // Most readers (hashing, copying, whole-file reads) go front to back: a longer read-ahead helps.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::unique_ptr<ReadableFile>(std::make_unique<DiskReadableFile>(path, fd));
}

Result<Metadata> DiskStorage::do_metadata(const Path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(Error::io_errno(errno));
  return metadata_of(st);
}

Result<Metadata> DiskStorage::do_link_metadata(const Path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(Error::io_errno(errno));
  return metadata_of(st);
}

Result<std::unique_ptr<DirReader>> DiskStorage::do_read_dir(const Path& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return fail(Error::io_errno(errno));
  return std::unique_ptr<DirReader>(std::make_unique<DiskDirReader>(dir, handle));
}

Result<void> DiskStorage::do_set_permissions(const Path& path, std::filesystem::perms mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return fail(Error::io_errno(errno));
  return {};
}

Result<Path> DiskStorage::do_weakly_canonical(const Path& path) {
  std::error_code ec;
  Path out = std::filesystem::weakly_canonical(path, ec);
  if (ec) return fail(Error::io(ec));
  return out;
}

Result<bool> DiskStorage::do_remove_unlocked(const Path& path) {
  // Non-blocking, so that a FIFO of that name cannot hold the sweep.
  const int fd = retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); });
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return false;
    return fail(Error::io_errno(errno));
  }
  struct stat opened {};
  bool removed = false;
  int err = 0;
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Unlinked only while we hold the lock, and only if the name still leads to what we locked.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && same_file(named, opened)) {
      if (::unlink(path.c_str()) == 0) {
        removed = true;
      } else if (errno != ENOENT) {
        err = errno;
      }
    }
  }
  ::close(fd);
  if (err != 0) return fail(Error::io_errno(err));
  return removed;
}

Result<std::unique_ptr<FileLock>> DiskStorage::do_lock_file(const Path& path) {
  // Made and opened for writing where it can be: some file systems (an rclone mount) refuse to make a
  // file opened read-only. Read-only is all that flock needs, so a lock file left by a run as another
  // user, which this one may read but not write, is opened so and still locks. Non-blocking, so that
  // opening a FIFO of that name cannot hold the caller (the flock below still waits as it should).
  int fd = retry_interrupted(
      [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600); });
  if (fd < 0 && errno == EACCES) {
    fd = retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); });
    if (fd < 0 && errno == ENOENT) errno = EACCES;  // no file to lock, and none may be made
  }
  if (fd < 0) return fail(Error::io_errno(errno));
  if (retry_interrupted([&] { return ::flock(fd, LOCK_EX); }) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(Error::io_errno(err));
  }
  return std::unique_ptr<FileLock>(std::make_unique<DiskFileLock>(fd));
}

Result<std::optional<std::unique_ptr<FileLock>>> DiskStorage::do_try_lock_file(const Path& path) {
  // Non-blocking, so that a FIFO of that name cannot hold the caller.
  const int fd = retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); });
  if (fd < 0) return fail(Error::io_errno(errno));
  if (retry_interrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<std::unique_ptr<FileLock>>();
    return fail(Error::io_errno(err));
  }
  return std::optional<std::unique_ptr<FileLock>>(std::make_unique<DiskFileLock>(fd));
}

Result<LockedDir> DiskStorage::do_create_temporary_dir(const Path& parent) {
  // mkdtemp replaces the six X with random letters and digits and makes the folder exclusively.
  std::string pattern = (parent / (std::string(kTemporaryDirPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(Error::io_errno(errno));
  Path path(std::move(pattern));
  // Locked as `lock_new_temporary` locks a new file: a sweep may take the folder between its making
  // and our lock, and then it is the sweep's.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return fail(Error::io_errno(EEXIST));
    (void)::rmdir(path.c_str());
    return fail(Error::io_errno(err));
  }
  FdCloser closer(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(Error::io_errno(EEXIST));
    // A file system without flock: no sweep there can lock it either, so none takes it.
    return LockedDir{std::move(path), nullptr};
  }
  struct stat named {}, locked {};
  if (::lstat(path.c_str(), &named) != 0 || ::fstat(fd, &locked) != 0 || !same_file(named, locked)) {
    return fail(Error::io_errno(EEXIST));
  }
  return LockedDir{std::move(path), std::make_unique<DiskFileLock>(closer.release())};
}

Result<bool> DiskStorage::do_remove_unlocked_dir(const Path& path) {
  const int fd = retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return false;
    return fail(Error::io_errno(errno));
  }
  FdCloser closer(fd);
  struct stat opened {}, named {};
  if (::fstat(fd, &opened) != 0 || !S_ISDIR(opened.st_mode)) return false;
  // Held by its maker, or a file system without flock, where its maker could not lock it either.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  if (::lstat(path.c_str(), &named) != 0 || !same_file(named, opened)) return false;
  // What a maker leaves is a few files; anything else is not its folder, and the walk stays short.
  const int list_fd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return fail(Error::io_errno(errno));
  DIR* listing = ::fdopendir(list_fd);
  if (listing == nullptr) {
    const int err = errno;
    ::close(list_fd);
    return fail(Error::io_errno(err));
  }
  std::vector<std::string> files;
  int err = 0;
  bool only_files = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      err = errno;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
        break;
      }
      regular = S_ISREG(st.st_mode);
    }
    if (!regular) {
      only_files = false;
      break;
    }
    files.emplace_back(name);
  }
  ::closedir(listing);
  if (err != 0) return fail(Error::io_errno(err));
  if (!only_files) return false;
  // Removed through the locked folder itself, whatever its name leads to by now.
  for (const std::string& file : files) {
    if (::unlinkat(fd, file.c_str(), 0) != 0 && errno != ENOENT) return fail(Error::io_errno(errno));
  }
  if (::rmdir(path.c_str()) != 0) {
    // Gone meanwhile, or something new in it: not ours to take.
    if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) return false;
    return fail(Error::io_errno(errno));
  }
  return true;
}

Result<Path> DiskStorage::do_current_dir() {
  std::error_code ec;
  Path out = std::filesystem::current_path(ec);
  if (ec) return fail(Error::io(ec));
  return out;
}

}  // namespace zelto::storage

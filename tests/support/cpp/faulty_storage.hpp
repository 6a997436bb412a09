#pragma once
// FaultyStorage: the real disk storage with chosen steps made to fail.
//
// Every operation of `LocalStorage` is built from primitives (create a folder, create a file,
// write, flush, close, rename, ...; see `storage::Op`). FaultyStorage counts the calls of
// each primitive and fails the ones a test picks, with an `Io` error (EIO unless told
// otherwise), so a test can prove that a caller reports the failure and leaves the files whole.
//
//   zelto::testing::FaultyStorage storage;
//   storage.fail_nth(Op::Rename, 1);                          // the first rename fails
//   storage.fail_nth(Op::Write, 2, FaultyStorage::file(p));    // the 2nd write into p (or its temp)
//   storage.fail_from(Op::CreateDirAll, 1);                    // every folder creation fails
//   storage.tear_failed_writes();                              // a failing write writes half first
//   ... run the code under test with `storage` as its LocalStorage ...
//   EXPECT_EQ(storage.failures(), 1);
//   EXPECT_EQ(storage.count(Op::Rename), 1);
//   storage.calls();                                          // every primitive call, in order
//   storage.on_call([&](Op op, const Path& p) { ... });       // runs before each primitive call
//   storage.die_at_change(5);   // the 5th call that changes the disk and every call after it
//                               // fail, as if the process had been killed right there
//   storage.like_file_system(FaultyStorage::FileSystem::NoHardLinks);  // what a rename that must
//                               // not replace, a hard link and a look at a file answer there
//
// Rules count only the calls that match them (their op and, when given, their path filter);
// a call is failed by the first rule whose range holds its count. Thread-safe. Header-only so
// that it needs nothing but the storage module the test links anyway.
#include <cerrno>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/local.hpp"

namespace zelto::testing {

class FaultyStorage : public storage::DiskStorage {
 public:
  using Op = storage::Op;
  using Path = storage::Path;
  using PathMatch = std::function<bool(const Path&)>;

  struct Call {
    Op op;
    Path path;
    bool failed;
  };

  // Matches `target` itself and the temporary files that replace it.
  static PathMatch file(Path target) {
    return [target = std::move(target)](const Path& p) {
      if (p == target) return true;
      const std::string prefix = "." + target.filename().string() + ".";
      const std::string name = p.filename().string();
      return p.parent_path() == target.parent_path() && name.rfind(prefix, 0) == 0 &&
             name.size() > prefix.size() + storage::kTemporarySuffix.size() &&
             name.ends_with(storage::kTemporarySuffix);
    };
  }
  // Matches every path inside `dir` (at any depth) and `dir` itself.
  static PathMatch under(Path dir) {
    return [dir = std::move(dir)](const Path& p) {
      const Path rel = p.lexically_relative(dir);
      return !rel.empty() && *rel.begin() != "..";
    };
  }

  static Error default_error() { return Error::io_errno(EIO); }

  // The local disk, or what other file systems answer to the calls that differ there:
  // - NoRenameFlag (bindfs, an NFS home): a rename that must not replace is refused with EINVAL;
  //   hard links work;
  // - NoHardLinks (an rclone mount): that rename is refused too, a hard link fails with EIO, and a
  //   file's inode number follows its name while its change time stays its modification time.
  enum class FileSystem { Local, NoRenameFlag, NoHardLinks };
  FaultyStorage& like_file_system(FileSystem kind) {
    std::lock_guard lock(mutex_);
    file_system_ = kind;
    return *this;
  }

  // Fails the nth matching call of `op` (counted from 1), and only that one.
  FaultyStorage& fail_nth(Op op, int n, PathMatch match = {}, Error error = default_error()) {
    return add(op, n, n, std::move(match), std::move(error));
  }
  // Fails the nth matching call of `op` and every one after it.
  FaultyStorage& fail_from(Op op, int n, PathMatch match = {}, Error error = default_error()) {
    return add(op, n, INT_MAX, std::move(match), std::move(error));
  }
  // A failing Write first writes the first half of its bytes, as a cut-off write would.
  FaultyStorage& tear_failed_writes(bool on = true) {
    std::lock_guard lock(mutex_);
    tear_ = on;
    return *this;
  }
  // `hook` runs on the calling thread before every primitive call (outside the storage's own
  // lock, so it may block to hold a caller at that step). None removes it.
  FaultyStorage& on_call(std::function<void(Op, const Path&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
    return *this;
  }
  // The primitives that change what is on the disk (the others read, or flush what is there).
  static bool changes_disk(Op op) {
    switch (op) {
      case Op::CreateDirAll: case Op::CreateFile: case Op::Write: case Op::Rename: case Op::RemoveFile:
      case Op::RemoveDirAll: case Op::SetPermissions: case Op::RemoveUnlocked: case Op::Link:
      case Op::CreateTempDir: case Op::RemoveUnlockedDir:
        return true;
      default:
        return false;
    }
  }
  // From the nth call that changes the disk on (counted from 1), that call and every later call of
  // any primitive fail: the state a process killed at that step leaves. 0 turns it off.
  FaultyStorage& die_at_change(int n) {
    std::lock_guard lock(mutex_);
    die_at_ = n;
    changes_ = 0;
    dead_ = false;
    return *this;
  }
  // Calls that changed (or tried to change) the disk so far, in die_at_change's count.
  int changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  bool dead() const {
    std::lock_guard lock(mutex_);
    return dead_;
  }
  // Drops every rule (the call log stays).
  void clear_faults() {
    std::lock_guard lock(mutex_);
    rules_.clear();
    die_at_ = 0;
    dead_ = false;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Calls of `op` so far (failed ones included), optionally only those matching `match`.
  int count(Op op, const PathMatch& match = {}) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Call& c : calls_) n += (c.op == op && (!match || match(c.path))) ? 1 : 0;
    return n;
  }
  int failures() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Call& c : calls_) n += c.failed ? 1 : 0;
    return n;
  }

 protected:
  Result<void> do_create_dir_all(const Path& dir, storage::Access access) override {
    if (auto e = check(Op::CreateDirAll, dir)) return fail(std::move(*e));
    return DiskStorage::do_create_dir_all(dir, access);
  }
  Result<std::unique_ptr<storage::WritableFile>> do_create_file(const Path& path,
                                                                    storage::Access access,
                                                                    bool exclusive) override {
    if (auto e = check(Op::CreateFile, path)) return fail(std::move(*e));
    auto inner = ZELTO_TRY(DiskStorage::do_create_file(path, access, exclusive));
    return std::unique_ptr<storage::WritableFile>(
        std::make_unique<Writable>(*this, std::move(inner)));
  }
  Result<void> do_sync_dir(const Path& dir) override {
    if (auto e = check(Op::SyncDir, dir)) return fail(std::move(*e));
    return DiskStorage::do_sync_dir(dir);
  }
  Result<void> do_rename(const Path& source, const Path& destination, bool replace) override {
    // Matched against the destination: the file whose replacement is being tested.
    if (auto e = check(Op::Rename, destination)) return fail(std::move(*e));
    if (!replace && file_system() != FileSystem::Local) return fail(Error::io_errno(EINVAL));
    return DiskStorage::do_rename(source, destination, replace);
  }
  Result<void> do_link(const Path& source, const Path& destination) override {
    if (auto e = check(Op::Link, destination)) return fail(std::move(*e));
    if (file_system() == FileSystem::NoHardLinks) return fail(Error::io_errno(EIO));
    return DiskStorage::do_link(source, destination);
  }
  Result<void> do_remove_file(const Path& path) override {
    if (auto e = check(Op::RemoveFile, path)) return fail(std::move(*e));
    return DiskStorage::do_remove_file(path);
  }
  Result<void> do_remove_dir_all(const Path& dir) override {
    if (auto e = check(Op::RemoveDirAll, dir)) return fail(std::move(*e));
    return DiskStorage::do_remove_dir_all(dir);
  }
  Result<std::unique_ptr<storage::ReadableFile>> do_open_file(const Path& path) override {
    if (auto e = check(Op::OpenFile, path)) return fail(std::move(*e));
    auto inner = ZELTO_TRY(DiskStorage::do_open_file(path));
    return std::unique_ptr<storage::ReadableFile>(
        std::make_unique<Readable>(*this, std::move(inner)));
  }
  Result<storage::Metadata> do_metadata(const Path& path) override {
    if (auto e = check(Op::Metadata, path)) return fail(std::move(*e));
    return as_seen(path, DiskStorage::do_metadata(path));
  }
  Result<storage::Metadata> do_link_metadata(const Path& path) override {
    if (auto e = check(Op::LinkMetadata, path)) return fail(std::move(*e));
    return as_seen(path, DiskStorage::do_link_metadata(path));
  }
  Result<std::unique_ptr<storage::DirReader>> do_read_dir(const Path& dir) override {
    if (auto e = check(Op::ReadDir, dir)) return fail(std::move(*e));
    auto inner = ZELTO_TRY(DiskStorage::do_read_dir(dir));
    return std::unique_ptr<storage::DirReader>(
        std::make_unique<Listing>(*this, dir, std::move(inner)));
  }
  Result<void> do_set_permissions(const Path& path, std::filesystem::perms mode) override {
    if (auto e = check(Op::SetPermissions, path)) return fail(std::move(*e));
    return DiskStorage::do_set_permissions(path, mode);
  }
  Result<Path> do_weakly_canonical(const Path& path) override {
    if (auto e = check(Op::Canonical, path)) return fail(std::move(*e));
    return DiskStorage::do_weakly_canonical(path);
  }
  Result<Path> do_current_dir() override {
    if (auto e = check(Op::CurrentDir, Path())) return fail(std::move(*e));
    return DiskStorage::do_current_dir();
  }
  Result<bool> do_remove_unlocked(const Path& path) override {
    if (auto e = check(Op::RemoveUnlocked, path)) return fail(std::move(*e));
    return DiskStorage::do_remove_unlocked(path);
  }
  Result<std::unique_ptr<storage::FileLock>> do_lock_file(const Path& path) override {
    if (auto e = check(Op::LockFile, path)) return fail(std::move(*e));
    return DiskStorage::do_lock_file(path);
  }
  Result<std::optional<std::unique_ptr<storage::FileLock>>> do_try_lock_file(const Path& path) override {
    if (auto e = check(Op::TryLockFile, path)) return fail(std::move(*e));
    return DiskStorage::do_try_lock_file(path);
  }
  // Matched against the parent folder: the new folder's name is not known before the call.
  Result<storage::LockedDir> do_create_temporary_dir(const Path& parent) override {
    if (auto e = check(Op::CreateTempDir, parent)) return fail(std::move(*e));
    return DiskStorage::do_create_temporary_dir(parent);
  }
  Result<bool> do_remove_unlocked_dir(const Path& path) override {
    if (auto e = check(Op::RemoveUnlockedDir, path)) return fail(std::move(*e));
    return DiskStorage::do_remove_unlocked_dir(path);
  }

 private:
  struct Rule {
    Op op;
    int first;
    int last;
    PathMatch match;
    Error error;
    int seen = 0;
  };

  FaultyStorage& add(Op op, int first, int last, PathMatch match, Error error) {
    std::lock_guard lock(mutex_);
    rules_.push_back(Rule{op, first, last, std::move(match), std::move(error)});
    return *this;
  }

  // Records the call; the error to fail it with, if a rule picks it.
  std::optional<Error> check(Op op, const Path& path) {
    std::function<void(Op, const Path&)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(op, path);
    std::lock_guard lock(mutex_);
    std::optional<Error> out;
    if (die_at_ > 0) {
      if (changes_disk(op)) ++changes_;
      if (changes_ >= die_at_) dead_ = true;
      if (dead_) out = default_error();
    }
    for (Rule& rule : rules_) {
      if (rule.op != op || (rule.match && !rule.match(path))) continue;
      ++rule.seen;
      if (!out && rule.seen >= rule.first && rule.seen <= rule.last) out = rule.error;
    }
    calls_.push_back(Call{op, path, out.has_value()});
    return out;
  }
  bool tearing() const {
    std::lock_guard lock(mutex_);
    return tear_;
  }
  FileSystem file_system() const {
    std::lock_guard lock(mutex_);
    return file_system_;
  }
  // A file's metadata as the chosen file system reports it under `path`.
  Result<storage::Metadata> as_seen(const Path& path, Result<storage::Metadata> meta) const {
    if (!meta || file_system() != FileSystem::NoHardLinks) return meta;
    meta->inode = std::hash<std::string>{}(std::filesystem::absolute(path).lexically_normal().string());
    meta->changed = meta->modified;
    return meta;
  }

  class Writable final : public storage::WritableFile {
   public:
    Writable(FaultyStorage& owner, std::unique_ptr<storage::WritableFile> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    const Path& path() const override { return inner_->path(); }
    Result<void> write_all(std::span<const std::uint8_t> bytes) override {
      if (auto e = owner_.check(Op::Write, path())) {
        if (owner_.tearing()) (void)inner_->write_all(bytes.first(bytes.size() / 2));
        return fail(std::move(*e));
      }
      return inner_->write_all(bytes);
    }
    Result<void> sync() override {
      if (auto e = owner_.check(Op::Sync, path())) return fail(std::move(*e));
      return inner_->sync();
    }
    Result<void> close() override {
      if (auto e = owner_.check(Op::Close, path())) {
        (void)inner_->close();  // the descriptor is gone all the same, as with a failing close(2)
        return fail(std::move(*e));
      }
      return inner_->close();
    }

   private:
    FaultyStorage& owner_;
    std::unique_ptr<storage::WritableFile> inner_;
  };

  class Readable final : public storage::ReadableFile {
   public:
    Readable(FaultyStorage& owner, std::unique_ptr<storage::ReadableFile> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    const Path& path() const override { return inner_->path(); }
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
      if (auto e = owner_.check(Op::Read, path())) return fail(std::move(*e));
      return inner_->read(buffer);
    }
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
      if (auto e = owner_.check(Op::Read, path())) return fail(std::move(*e));
      return inner_->read_at(offset, buffer);
    }
    Result<std::uint64_t> size() override { return inner_->size(); }
    Result<storage::Metadata> metadata() override { return owner_.as_seen(path(), inner_->metadata()); }

   private:
    FaultyStorage& owner_;
    std::unique_ptr<storage::ReadableFile> inner_;
  };

  class Listing final : public storage::DirReader {
   public:
    Listing(FaultyStorage& owner, Path dir, std::unique_ptr<storage::DirReader> inner)
        : owner_(owner), dir_(std::move(dir)), inner_(std::move(inner)) {}
    Result<std::optional<storage::DirEntry>> next() override {
      if (auto e = owner_.check(Op::ReadDirNext, dir_)) return fail(std::move(*e));
      return inner_->next();
    }

   private:
    FaultyStorage& owner_;
    Path dir_;
    std::unique_ptr<storage::DirReader> inner_;
  };

  mutable std::mutex mutex_;
  std::function<void(Op, const Path&)> hook_;
  std::vector<Rule> rules_;
  std::vector<Call> calls_;
  bool tear_ = false;
  FileSystem file_system_ = FileSystem::Local;
  int die_at_ = 0;
  int changes_ = 0;
  bool dead_ = false;
};

}  // namespace zelto::testing

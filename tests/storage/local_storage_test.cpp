/*
 * Tests DiskStorage and FaultyStorage, a test double that records each operation as an Op and
 * fails chosen calls. Whole-file writes, copies and streamed writes go through a temporary file in
 * the target's folder: make the folders, create the file, write, sync, close, rename it over the
 * target, then sync the folder. A failure at any step before the rename must leave the old target
 * whole and no temporary file behind. Pending files hold their temporary file until commit, and
 * their writers hold a lock on it. remove_stale_temporaries sweeps names of the library's
 * temporary form and removes only those no live writer or folder maker holds. Other tests pin
 * errno values, error texts, modes under Access::Private, and read helpers that repeat short
 * reads.
 */
#include "storage/local.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "faulty_storage.hpp"
#include "temp_dir.hpp"

namespace zelto::storage {
namespace {

namespace fs = std::filesystem;
using testing::FaultyStorage;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Views the string's characters as bytes without copying, so the string must outlive the span;
// every caller here passes a literal.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits. If stat
// fails, the failure is recorded and the zeroed struct gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sets the process umask for one test.
class Umask {
 public:
  // umask returns the previous mask, which the destructor puts back. The mask is process-wide, so
  // it affects files created by every thread while it is set.
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

// tree() lists every entry under the folder by relative path, sorted, so any temporary file left
// behind would show up.
TEST(WriteFile, CreatesMissingFoldersAndTheFile) {
  TempDir dir;
  DiskStorage storage;
  const fs::path file = dir / "a/b/c/data.json";
  ASSERT_TRUE(storage.write_file(file, std::string_view("{}")));
  EXPECT_EQ(read_text(file), "{}");
  EXPECT_EQ(dir.tree(), (std::vector<std::string>{"a", "a/b", "a/b/c", "a/b/c/data.json"}));
}

// The target holds only the three new bytes, with no tail of the longer old content, and no
// temporary file is left.
TEST(WriteFile, OverALongerFileLeavesExactlyTheNewBytes) {
  TempDir dir;
  DiskStorage storage;
  const fs::path file = dir / "f";
  write_text(file, "a much longer old content");
  ASSERT_TRUE(storage.write_file(file, std::string_view("new")));
  EXPECT_EQ(read_text(file), "new");
  EXPECT_EQ(dir.tree(), std::vector<std::string>{"f"});
}

// An empty path and "/" have no parent. An empty calls() list shows that the refusal came before
// any operation reached the file system.
TEST(WriteFile, APathWithoutParentIsRefusedBeforeAnythingIsTouched) {
  FaultyStorage storage;
  for (const fs::path& p : {fs::path(""), fs::path("/")}) {
    auto r = storage.write_file(p, std::string_view("x"));
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().kind(), ErrorKind::MissingParentPath);
    EXPECT_EQ(r.error().message(), "Missing parent path error: " + p.string());
  }
  EXPECT_TRUE(storage.calls().empty());
}

// A bare file name has an empty parent yet is accepted and written in the current folder. The
// folder is restored before the ASSERT, because a failed ASSERT returns early and would otherwise
// leave the process in the temporary folder.
TEST(WriteFile, ABareFileNameIsWrittenInTheCurrentFolder) {
  TempDir dir;
  DiskStorage storage;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  auto r = storage.write_file("plain.txt", std::string_view("x"));
  fs::current_path(before);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(read_text(dir / "plain.txt"), "x");
}

// Each step of a one-step replacement, made to fail: the caller gets the Io error, the old
// content stays whole, and no temporary file is left behind.
TEST(WriteFile, AFailedStepLeavesTheOldFileWhole) {
  // Every step of a replacement before the folder flush, in the order checked in
  // GoesThroughATemporaryFileInTheSameFolder below.
  const std::vector<Op> steps{Op::CreateDirAll, Op::CreateFile, Op::Write, Op::Sync, Op::Close,
                              Op::Rename};
  // Each step is failed once with tear_failed_writes off and once with it on.
  for (bool tear : {false, true}) {
    for (Op step : steps) {
      SCOPED_TRACE(std::string(op_name(step)) + (tear ? " torn" : ""));
      TempDir dir;
      const fs::path file = dir / "data.json";
      write_text(file, "old content, whole");
      FaultyStorage storage;
      storage.tear_failed_writes(tear).fail_nth(step, 1);
      auto r = storage.write_file(file, std::string_view("the new content"));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), ErrorKind::Io);
      EXPECT_EQ(r.error().os_error(), EIO);
      // The text has the form "IO error: <system message> (os error <code>)"; 5 is EIO's value on
      // this platform.
      EXPECT_EQ(r.error().message(), "IO error: Input/output error (os error 5)");
      EXPECT_EQ(read_text(file), "old content, whole");
      EXPECT_EQ(dir.tree(), std::vector<std::string>{"data.json"});
      // failures() counts the faults that actually fired, so exactly one means only the chosen
      // call failed.
      EXPECT_EQ(storage.failures(), 1);
    }
  }
}

// When no file existed before, a failure at write, sync or rename leaves the folder empty: the
// temporary file is gone and the target was never created.
TEST(WriteFile, AFailedStepLeavesNoFileWhenThereWasNone) {
  for (Op step : {Op::Write, Op::Sync, Op::Rename}) {
    SCOPED_TRACE(op_name(step));
    TempDir dir;
    FaultyStorage storage;
    storage.tear_failed_writes().fail_nth(step, 1);
    ASSERT_FALSE(storage.write_file(dir / "new.json", std::string_view("content")));
    EXPECT_TRUE(dir.tree().empty());
  }
}

// The folder flush comes after the rename, so its failure is reported while the new content is
// already in place. An error from write_file therefore does not always mean the old content is
// still there.
TEST(WriteFile, AFailedFolderFlushAfterTheRenameIsReportedWithTheNewContentInPlace) {
  TempDir dir;
  const fs::path file = dir / "f";
  write_text(file, "old");
  FaultyStorage storage;
  storage.fail_nth(Op::SyncDir, 1);
  auto r = storage.write_file(file, std::string_view("new"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_EQ(read_text(file), "new");
  EXPECT_EQ(dir.tree(), std::vector<std::string>{"f"});
}

// Keeping the temporary file in the target's folder lets the rename replace the target in one
// step, because rename cannot move a file between file systems.
TEST(WriteFile, GoesThroughATemporaryFileInTheSameFolder) {
  TempDir dir;
  FaultyStorage storage;
  const fs::path file = dir / "sub/data.json";
  ASSERT_TRUE(storage.write_file(file, std::string_view("x")));
  std::vector<Op> ops;
  fs::path temporary;
  for (const auto& c : storage.calls()) {
    ops.push_back(c.op);
    if (c.op == Op::CreateFile) temporary = c.path;
  }
  EXPECT_EQ(ops, (std::vector<Op>{Op::CreateDirAll, Op::CreateFile, Op::Write, Op::Sync, Op::Close,
                                  Op::Rename, Op::SyncDir}));
  EXPECT_EQ(temporary.parent_path(), file.parent_path());
  // The temporary name starts with a dot, then the target's name, then a dot; TemporaryName below
  // pins the rest of the form.
  EXPECT_TRUE(temporary.filename().string().starts_with(".data.json."));
  // FaultyStorage::file(file) gives a path filter that accepts this target's temporary file and
  // rejects one made for another file in the same folder.
  EXPECT_TRUE(FaultyStorage::file(file)(temporary));
  EXPECT_FALSE(FaultyStorage::file(file)(dir / "sub/.other.json.0.tmp"));
}

// With umask 022, Private gives 0600 to the file and 0700 to each folder it creates. The default
// gives 0644 and 0755, which is 0666 and 0777 with the mask's bits cleared. A rewrite sets 0600
// again even after the old file was changed to 0644.
TEST(WriteFile, PrivateAccessGivesOwnerOnlyModes) {
  Umask umask(022);
  TempDir dir;
  DiskStorage storage;
  const fs::path file = dir / "auth/host/tokens.json";
  ASSERT_TRUE(storage.write_file(file, std::string_view("{}"), Access::Private));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir / "auth/host"), 0700u);
  EXPECT_EQ(mode_of(dir / "auth"), 0700u);
  // A rewrite keeps the mode, whatever the old file had.
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(storage.write_file(file, std::string_view("{\"a\":1}"), Access::Private));
  EXPECT_EQ(mode_of(file), 0600u);
  ASSERT_TRUE(storage.write_file(dir / "shared/f", std::string_view("x")));
  EXPECT_EQ(mode_of(dir / "shared/f"), 0644u);
  EXPECT_EQ(mode_of(dir / "shared"), 0755u);
}

// A missing file is an Io error that carries ENOENT. Its debug form shows the code, a kind name
// and the system message.
TEST(ReadFile, MissingFileIsIoNotFound) {
  TempDir dir;
  DiskStorage storage;
  auto r = storage.read_file(dir / "missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_EQ(r.error().os_error(), ENOENT);
  EXPECT_EQ(r.error().message(), "IO error: No such file or directory (os error 2)");
  EXPECT_EQ(r.error().debug(),
            "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
}

TEST(ReadFile, AFolderIsIoIsADirectory) {
  TempDir dir;
  DiskStorage storage;
  auto r = storage.read_file(dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_error(), EISDIR);
}

// 200,000 bytes with values i*7 cut to a char, which includes zero bytes. Reading must keep going
// past NULs and past any single read to return the whole content.
TEST(ReadFile, ReadsTheWholeContent) {
  TempDir dir;
  DiskStorage storage;
  std::string big(200'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  write_text(dir / "big", big);
  auto r = storage.read_file(dir / "big");
  ASSERT_TRUE(r);
  EXPECT_EQ(std::string(r->begin(), r->end()), big);
}

// exists turns every failure into false instead of an error: a missing file, a missing folder, a
// path below a file, a name too long, a dangling link (the link is followed), and a failed
// metadata call. fail_from(Op::Metadata, 1) fails every Metadata call from the first one on.
TEST(Exists, AnswersFalseForEveryFailure) {
  TempDir dir;
  FaultyStorage storage;
  write_text(dir / "file", "x");
  EXPECT_TRUE(storage.exists(dir / "file"));
  EXPECT_TRUE(storage.exists(dir.path()));
  EXPECT_FALSE(storage.exists(dir / "missing"));
  EXPECT_FALSE(storage.exists(dir / "missing-folder/file"));
  EXPECT_FALSE(storage.exists(dir / "file/below-a-file"));            // ENOTDIR
  EXPECT_FALSE(storage.exists(dir / std::string(300, 'n')));          // ENAMETOOLONG
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_FALSE(storage.exists(dir / "dangling"));                     // follows the link
  storage.fail_from(Op::Metadata, 1);
  EXPECT_FALSE(storage.exists(dir / "file"));                         // unreadable metadata
}

// link_metadata describes the link itself, even when it points nowhere; metadata follows the link
// to its target.
TEST(LinkMetadata, ReportsALinkItselfWhereMetadataFollowsIt) {
  TempDir dir;
  DiskStorage storage;
  fs::create_directories(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_EQ(storage.link_metadata(dir / "link")->type, fs::file_type::symlink);
  EXPECT_EQ(storage.metadata(dir / "link")->type, fs::file_type::directory);
  EXPECT_EQ(storage.link_metadata(dir / "dangling")->type, fs::file_type::symlink);
  EXPECT_EQ(storage.link_metadata(dir / "folder")->type, fs::file_type::directory);
  auto missing = storage.link_metadata(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error(), ENOENT);
}

TEST(Rename, ReplacesAnExistingFile) {
  TempDir dir;
  DiskStorage storage;
  write_text(dir / "a", "A");
  write_text(dir / "b", "B");
  ASSERT_TRUE(storage.rename(dir / "a", dir / "b"));
  EXPECT_EQ(read_text(dir / "b"), "A");
  EXPECT_FALSE(fs::exists(dir / "a"));
  // rename creates no folders: a destination in a missing folder gives ENOENT.
  auto missing_folder = storage.rename(dir / "b", dir / "no/such/place");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().os_error(), ENOENT);
}

// An existing folder, including the root of the test, is no error. A regular file at the path
// gives EEXIST, and a path below a file gives ENOTDIR.
TEST(CreateDirAll, ExistingFolderIsNoErrorButAFileInTheWayIs) {
  TempDir dir;
  DiskStorage storage;
  ASSERT_TRUE(storage.create_dir_all(dir / "x/y"));
  ASSERT_TRUE(storage.create_dir_all(dir / "x/y"));
  ASSERT_TRUE(storage.create_dir_all(dir.path()));
  write_text(dir / "file", "x");
  auto over_file = storage.create_dir_all(dir / "file");
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error().os_error(), EEXIST);
  auto below_file = storage.create_dir_all(dir / "file/sub");
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().os_error(), ENOTDIR);
}

// Private applies only to folders this call creates; kept, which already existed, keeps the 0755
// it got under umask 022.
TEST(CreateDirAll, PrivateFoldersAreOwnerOnlyAndExistingOnesKeepTheirMode) {
  Umask umask(022);
  TempDir dir;
  DiskStorage storage;
  fs::create_directory(dir / "kept");
  ASSERT_TRUE(storage.create_dir_all(dir / "kept/new/deeper", Access::Private));
  EXPECT_EQ(mode_of(dir / "kept"), 0755u);
  EXPECT_EQ(mode_of(dir / "kept/new"), 0700u);
  EXPECT_EQ(mode_of(dir / "kept/new/deeper"), 0700u);
}

// Removing a missing folder gives ENOENT and removing a regular file gives ENOTDIR, so the call
// never deletes a plain file.
TEST(RemoveDirAll, RemovesEverythingAndRefusesWhatIsNoFolder) {
  TempDir dir;
  DiskStorage storage;
  write_text(dir / "tree/a/b/file", "x");
  ASSERT_TRUE(storage.remove_dir_all(dir / "tree"));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  auto missing = storage.remove_dir_all(dir / "tree");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(missing.error().os_error(), ENOENT);
  write_text(dir / "file", "x");
  auto file = storage.remove_dir_all(dir / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().os_error(), ENOTDIR);
  // A link to a folder goes; the folder it points at stays.
  write_text(dir / "target/kept", "x");
  fs::create_directory_symlink(dir / "target", dir / "link");
  // On a link to a folder, only the link is removed; the folder it points to and its content stay.
  ASSERT_TRUE(storage.remove_dir_all(dir / "link"));
  EXPECT_TRUE(fs::exists(dir / "target/kept"));
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
}

TEST(Copy, ReplacesTheDestinationInOneStep) {
  TempDir dir;
  DiskStorage storage;
  std::string content(150'000, 'c');
  write_text(dir / "src", content);
  write_text(dir / "dst", "old");
  ASSERT_TRUE(storage.copy(dir / "src", dir / "dst"));
  EXPECT_EQ(read_text(dir / "dst"), content);
  // The tree holds just the two files afterwards, so the copy left no temporary file.
  EXPECT_EQ(dir.tree(), (std::vector<std::string>{"dst", "src"}));
}

// Each step of a copy is failed in turn, from opening the source to the rename. The destination
// must keep its old bytes, and no temporary file may be left.
TEST(Copy, FailuresLeaveTheDestinationAsItWas) {
  TempDir dir;
  write_text(dir / "src", std::string(200'000, 's'));
  write_text(dir / "dst", "old");
  for (Op step : {Op::OpenFile, Op::Read, Op::CreateFile, Op::Write, Op::Sync, Op::Rename}) {
    SCOPED_TRACE(op_name(step));
    FaultyStorage storage;
    // The second read, so that part of the content was already written when it fails.
    storage.fail_nth(step, step == Op::Read ? 2 : 1);
    auto r = storage.copy(dir / "src", dir / "dst");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_error(), EIO);
    EXPECT_EQ(read_text(dir / "dst"), "old");
    EXPECT_EQ(dir.tree(), (std::vector<std::string>{"dst", "src"}));
  }
  DiskStorage storage;
  auto missing_source = storage.copy(dir / "nope", dir / "dst");
  ASSERT_FALSE(missing_source);
  EXPECT_EQ(missing_source.error().os_error(), ENOENT);
  // Unlike write_file, copy creates no folders: a destination in a missing folder gives ENOENT.
  auto missing_folder = storage.copy(dir / "src", dir / "no/dst");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().os_error(), ENOENT);
}

// Written bytes go to the temporary file, and the target stays "old" until commit. Dropping the
// pending file without a commit removes its temporary file.
TEST(PendingFile, BecomesVisibleOnlyWhenCommitted) {
  TempDir dir;
  DiskStorage storage;
  write_text(dir / "object", "old");
  {
    auto pending = storage.create_pending(dir / "object");
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->write_all(bytes_of("downloaded")));
    EXPECT_EQ(read_text(dir / "object"), "old");
    EXPECT_TRUE(fs::exists(pending->temporary_path()));
    // Dropped without commit: the check of the download failed, say.
  }
  EXPECT_EQ(read_text(dir / "object"), "old");
  EXPECT_EQ(dir.tree(), std::vector<std::string>{"object"});

  auto pending = storage.create_pending(dir / "object");
  ASSERT_TRUE(pending);
  ASSERT_TRUE(pending->write_all(bytes_of("downloaded")));
  ASSERT_TRUE(pending->commit());
  EXPECT_EQ(read_text(dir / "object"), "downloaded");
  EXPECT_EQ(dir.tree(), std::vector<std::string>{"object"});
}

TEST(PendingFile, CommitsUnderANameKnownAtTheEnd) {
  TempDir dir;
  DiskStorage storage;
  auto pending = storage.create_pending(dir / "manifest.pq");
  ASSERT_TRUE(pending);
  ASSERT_TRUE(pending->write_all(bytes_of("PAR1")));
  // commit_as renames the temporary file to a name chosen at the end. After that the pending file
  // is spent, and a second commit fails with EBADF.
  ASSERT_TRUE(pending->commit_as(dir / "abc123"));
  EXPECT_EQ(dir.tree(), std::vector<std::string>{"abc123"});
  auto again = pending->commit();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_error(), EBADF);
}

// The accepted form is a dot, a non-empty name, a dot, exactly sixteen lower-case hex digits, then
// ".tmp" with nothing after it. temporary_path_for gives this form both for an ordinary name and
// for a hidden one.
TEST(TemporaryName, OnlyTheFormOfTheLibrarysOwnTemporaryFiles) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {temporary_path_for("/d/data.json").filename().string(), true},
      {temporary_path_for("/d/.hidden").filename().string(), true},
      {".a.txt.0123456789abcdef.tmp", true},
      {".x.0000000000000000.tmp", true},
      {"a.txt", false},
      {".a.txt.tmp", false},                      // an editor's backup, say
      {"a.txt.0123456789abcdef.tmp", false},      // not hidden
      {".a.txt.0123456789ABCDEF.tmp", false},     // upper-case digits
      {".a.txt.0123456789abcde.tmp", false},      // 15 digits
      {".a.txt.0123456789abcdefg.tmp", false},    // a letter that is no digit
      {".a.txt-0123456789abcdef.tmp", false},     // no dot before the digits
      {"..0123456789abcdef.tmp", false},          // no name
      {".a.txt.0123456789abcdef.tmp~", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_temporary_name(name), expected) << name;
}

// What a sweep removes: only temporary files that no writer holds, directly in the folder.
TEST(RemoveStaleTemporaries, RemovesWhatNoWriterHoldsAndNothingElse) {
  // Only the orphaned temporary file counts as stale, so the sweep reports 1. A live writer's
  // file, names of another form, a folder or a link with the temporary form, and a temporary file
  // in a subfolder all stay: the sweep looks at regular files directly in the folder.
  TempDir dir;
  DiskStorage storage;
  auto live = storage.create_pending(dir / "live.bin");
  ASSERT_TRUE(live);
  ASSERT_TRUE(live->write_all(bytes_of("being written")));
  // As a killed process leaves one: the name of a temporary file, and nobody holding it.
  write_text(dir / ".gone.bin.0123456789abcdef.tmp", "half of it");
  // The user's files and folders, and a link, none of which is the library's.
  write_text(dir / "a.txt", "mine");
  write_text(dir / ".a.txt.tmp", "mine");
  write_text(dir / "notes.0123456789abcdef.tmp", "mine");
  fs::create_directory(dir / ".d.0123456789abcdef.tmp");
  write_text(dir / ".d.0123456789abcdef.tmp/inside", "mine");
  fs::create_symlink(dir / "a.txt", dir / ".l.0123456789abcdef.tmp");
  write_text(dir / "sub/.x.0123456789abcdef.tmp", "another folder's");
  const std::string live_name = live->temporary_path().filename().string();

  auto removed = storage.remove_stale_temporaries(dir.path());
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, 1u);
  std::vector<std::string> expected = {live_name, ".a.txt.tmp", ".d.0123456789abcdef.tmp",
                                       ".d.0123456789abcdef.tmp/inside", ".l.0123456789abcdef.tmp", "a.txt",
                                       "notes.0123456789abcdef.tmp", "sub", "sub/.x.0123456789abcdef.tmp"};
  // tree() is sorted, so the expected list is sorted the same way.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.tree(), expected);
  EXPECT_EQ(read_text(dir / "a.txt"), "mine");

  // The live writer was not disturbed.
  ASSERT_TRUE(live->commit());
  EXPECT_EQ(read_text(dir / "live.bin"), "being written");
  // A missing folder gives a count of 0 rather than an error.
  auto none = storage.remove_stale_temporaries(dir / "missing");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
}

// A writer whose removal of its temporary file failed leaves it unlocked once it lets go of it.
TEST(RemoveStaleTemporaries, AFileItsWriterCouldNotRemoveIsStaleOnceDropped) {
  // The rename fails, then the removal of the temporary file fails too, so write_file leaves the
  // file behind. Once that call returns it holds no lock on the file, and a separate sweeper
  // removes it.
  TempDir dir;
  FaultyStorage storage;
  storage.fail_nth(Op::Rename, 1).fail_nth(Op::RemoveFile, 1);
  ASSERT_FALSE(storage.write_file(dir / "data.json", std::string_view("new")));
  ASSERT_EQ(dir.tree().size(), 1u);
  EXPECT_TRUE(is_temporary_name(dir.tree()[0]));
  DiskStorage sweeper;
  auto removed = sweeper.remove_stale_temporaries(dir.path());
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1u);
  EXPECT_TRUE(dir.tree().empty());
}

// Sweeps while files are being replaced in the same folder: no replacement ever loses its
// temporary file to a sweep, whichever of the two gets to it first.
TEST(RemoveStaleTemporaries, NeverTakesTheFileOfAWriterAtWork) {
  // 3000 replacements race a sweeper that runs without pause. None may fail, the last content must
  // win, and at the end only f remains, so neither side leaves a temporary file behind.
  TempDir dir;
  DiskStorage storage;
  std::atomic<bool> done{false};
  std::thread sweeping([&] {
    while (!done.load()) EXPECT_TRUE(storage.remove_stale_temporaries(dir.path()));
  });
  int failed = 0;
  for (int i = 0; i < 3000; ++i) {
    auto written = storage.write_file(dir / "f", std::string_view("content " + std::to_string(i)));
    if (!written) ++failed;
  }
  done = true;
  sweeping.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(read_text(dir / "f"), "content 2999");
  EXPECT_EQ(dir.tree(), std::vector<std::string>{"f"});
}

// Temporary folders, as a build makes them: one whose maker is gone goes with the files in it, empty
// or not; a live maker's stays, and so does every folder that no maker left (another name, a link,
// one with a folder inside).
TEST(RemoveStaleTemporaries, TakesTheFolderOfAMakerThatIsGoneAndNothingElse) {
  // Two folders are stale and removed: the failed maker's folder with its file, and the empty
  // .tmp000000. The live folder, a folder holding a folder, a link, a regular file, and the names
  // of another form all stay. Of those names, five or seven characters, a hyphen, a missing dot
  // and an upper-case prefix each break the form.
  TempDir dir;
  DiskStorage storage;
  auto made = storage.create_temporary_dir(dir.path());
  ASSERT_TRUE(made) << made.error().message();
  // The optional lets the test drop the maker at a chosen point, after the sweep.
  std::optional<TemporaryDir> live(std::move(*made));
  const fs::path live_dir = live->path();
  EXPECT_TRUE(is_temporary_dir_name(live_dir.filename().string())) << live_dir;
  write_text(live_dir / "manifest.pq", "being built");
  {
    // A maker whose removal failed: its folder is left unlocked, as a killed one leaves it.
    FaultyStorage failing;
    // The first RemoveDirAll fails, so when the TemporaryDir is dropped at the end of the block
    // its folder stays behind with no lock held on it.
    failing.fail_nth(Op::RemoveDirAll, 1);
    auto dead = failing.create_temporary_dir(dir.path());
    ASSERT_TRUE(dead) << dead.error().message();
    write_text(dead->path() / "manifest.pq", "half of it");
  }
  fs::create_directory(dir / ".tmp000000");  // killed before it held anything
  // Not a maker's: a folder inside, a link to a folder, and names of another form.
  write_text(dir / ".tmpMine01/sub/f", "mine");
  write_text(dir / "target/f", "mine");
  fs::create_directory_symlink(dir / "target", dir / ".tmpLink01");
  for (const std::string name : {".tmpabcde", ".tmpabcdefg", ".tmpab-c12", "tmpabcdef0", ".TMPabcdef"}) {
    write_text(dir / name / "f", "mine");
  }
  write_text(dir / ".tmpfile01", "a file, not a folder");

  auto removed = storage.remove_stale_temporaries(dir.path());
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, 2u);
  std::vector<std::string> expected = {live_dir.filename().string(), live_dir.filename().string() + "/manifest.pq",
                                       ".tmpMine01", ".tmpMine01/sub", ".tmpMine01/sub/f", ".tmpLink01",
                                       ".tmpfile01", "target", "target/f"};
  for (const std::string name : {".tmpabcde", ".tmpabcdefg", ".tmpab-c12", "tmpabcdef0", ".TMPabcdef"}) {
    expected.push_back(name);
    expected.push_back(name + "/f");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.tree(), expected);
  EXPECT_EQ(read_text(live_dir / "manifest.pq"), "being built");

  // Its maker removes it when done.
  live.reset();
  EXPECT_FALSE(fs::exists(live_dir));
}

// Sweeps while folders are made and filled in the same folder: no maker ever loses its folder to a
// sweep, including right after making it, before its lock is held.
TEST(RemoveStaleTemporaries, NeverTakesTheFolderOfAMakerAtWork) {
  // Each iteration makes a folder and writes a file into it while the sweeper runs. lost counts a
  // file that could not be created, written or closed, or that is gone after close.
  TempDir dir;
  DiskStorage storage;
  std::atomic<bool> done{false};
  std::thread sweeping([&] {
    while (!done.load()) EXPECT_TRUE(storage.remove_stale_temporaries(dir.path()));
  });
  int failed = 0, lost = 0;
  for (int i = 0; i < 3000; ++i) {
    auto made = storage.create_temporary_dir(dir.path());
    if (!made) {
      ++failed;
      continue;
    }
    const fs::path path = made->path() / "manifest.pq";
    auto file = storage.create_file(path);
    // The exists check catches a sweep that removed the folder after the file was closed.
    if (!file || !(*file)->write_all(bytes_of("rows")) || !(*file)->close() || !fs::exists(path)) ++lost;
  }
  done = true;
  sweeping.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(lost, 0);
  // Each TemporaryDir is dropped at the end of its iteration and removes its folder, so nothing is
  // left.
  EXPECT_EQ(dir.tree(), std::vector<std::string>{});
}

// A temporary name chosen before the file exists, so that it can be noted first: the file is made
// under that name and locked as any pending file, and a file already there is never taken over.
// Whether its writer still holds it is what `try_lock_file` tells, without waiting.
TEST(PendingFile, UnderANameChosenBeforehandAndLockedWhileItsWriterHoldsIt) {
  // try_lock_file returns true when it takes the lock and false when another holder has it. A
  // second create_pending_as under the same name fails with EEXIST instead of taking over the
  // file.
  TempDir dir;
  DiskStorage storage;
  const fs::path temporary = temporary_path_for(dir / "a.txt");
  {
    auto pending = storage.create_pending_as(dir / "a.txt", temporary);
    ASSERT_TRUE(pending) << pending.error().message();
    EXPECT_EQ(pending->temporary_path(), temporary);
    auto held = storage.try_lock_file(temporary);
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_FALSE(*held) << "the lock of a live writer was taken";

    auto twice = storage.create_pending_as(dir / "a.txt", temporary);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().os_error(), EEXIST);
    ASSERT_TRUE(pending->write_all(bytes_of("mine")));
    ASSERT_TRUE(pending->commit());
  }
  EXPECT_EQ(read_text(dir / "a.txt"), "mine");

  // Left behind by a writer that is gone (its removal failed): free to lock, and only then.
  FaultyStorage dying;
  dying.fail_nth(Op::RemoveFile, 1);
  const fs::path left = temporary_path_for(dir / "b.txt");
  ASSERT_TRUE(dying.create_pending_as(dir / "b.txt", left));
  ASSERT_TRUE(fs::exists(left));
  // The dying writer's removal failed, so its temporary file remains but nobody holds it, and the
  // lock is taken.
  auto dead = storage.try_lock_file(left);
  ASSERT_TRUE(dead) << dead.error().message();
  ASSERT_TRUE(*dead);
  // The lock taken just above is still held, so a second attempt is refused even from this
  // process.
  auto second = storage.try_lock_file(left);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second) << "a lock held here is another holder's too";

  // Never made, and never through a link.
  auto missing = storage.try_lock_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error(), ENOENT);
  EXPECT_FALSE(fs::exists(dir / "missing"));
  fs::create_symlink(left, dir / "link");
  auto linked = storage.try_lock_file(dir / "link");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().os_error(), ELOOP);
}

// create_pending makes no folders: a target in a missing folder gives ENOENT.
TEST(PendingFile, ACreatedFolderIsNeeded) {
  TempDir dir;
  DiskStorage storage;
  auto pending = storage.create_pending(dir / "missing/file");
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().os_error(), ENOENT);
}

// A source of the given chunks, then the end; `failing_at` (1-based) gives an error instead.
LocalStorage::ChunkSource chunks(std::vector<std::string> parts, std::size_t failing_at = 0) {
  // The position lives in a shared_ptr, so copies of the returned callable share one position
  // instead of each starting over.
  auto index = std::make_shared<std::size_t>(0);
  return [parts = std::move(parts), failing_at, index]() -> Result<std::optional<Bytes>> {
    const std::size_t i = (*index)++;
    // failing_at is 1-based: with failing_at 2, the second call (i is 1) gives the error instead
    // of a chunk.
    if (failing_at != 0 && i + 1 == failing_at) {
      return fail(Error::wrap(ErrorKind::ByteStreamError, Cause{"connection reset", {}, 0}));
    }
    // An empty optional marks the end of the stream.
    if (i >= parts.size()) return std::optional<Bytes>();
    return std::optional<Bytes>(Bytes(parts[i].begin(), parts[i].end()));
  };
}

TEST(WriteStream, WritesTheChunksInOrderInOneStep) {
  TempDir dir;
  DiskStorage storage;
  write_text(dir / "object", "old");
  // An empty chunk does not end the stream; only the empty optional does. So "ab", "" and "cde"
  // give "abcde".
  ASSERT_TRUE(storage.write_stream(dir / "object", chunks({"ab", "", "cde"})));
  EXPECT_EQ(read_text(dir / "object"), "abcde");

  // The source fails on its second call, after "xy" was taken. The error keeps its ByteStreamError
  // kind and cause, and the target keeps its old bytes.
  auto broken = storage.write_stream(dir / "object", chunks({"xy", "z"}, 2));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ErrorKind::ByteStreamError);
  EXPECT_EQ(broken.error().message(), "ByteStreamError: connection reset");
  EXPECT_EQ(read_text(dir / "object"), "abcde");

  FaultyStorage faulty;
  // The second Write call fails with tearing on. The target keeps its old content and the
  // temporary file is removed.
  faulty.tear_failed_writes().fail_nth(Op::Write, 2);
  ASSERT_FALSE(faulty.write_stream(dir / "object", chunks({"12", "34", "56"})));
  EXPECT_EQ(read_text(dir / "object"), "abcde");
  EXPECT_EQ(dir.tree(), std::vector<std::string>{"object"});
}

TEST(CreateFile, TruncatesAndNeedsItsFolder) {
  TempDir dir;
  DiskStorage storage;
  write_text(dir / "f", "long old content");
  auto file = storage.create_file(dir / "f");
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->write_all(bytes_of("ab")));
  ASSERT_TRUE((*file)->close());
  // A second close on an already closed file also succeeds.
  ASSERT_TRUE((*file)->close());
  EXPECT_EQ(read_text(dir / "f"), "ab");
  // create_file makes no folders: a missing folder gives ENOENT.
  auto missing = storage.create_file(dir / "no/f");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error(), ENOENT);
}

TEST(OpenFile, ReadsSequentiallyAndAtOffsets) {
  TempDir dir;
  DiskStorage storage;
  write_text(dir / "f", "0123456789");
  auto file = storage.open_file(dir / "f");
  ASSERT_TRUE(file);
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_EQ(*(*file)->size(), 10u);
  EXPECT_EQ(*(*file)->read(buffer), 4u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "0123");
  // read_at does not move the sequential position, so the read after it continues at 4.
  EXPECT_EQ(*(*file)->read_at(8, buffer), 2u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 2), "89");
  EXPECT_EQ(*(*file)->read(buffer), 4u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "4567");
  // An offset past the end reads 0 bytes instead of failing.
  EXPECT_EQ(*(*file)->read_at(20, buffer), 0u);
}

// A file that hands out at most three bytes per read, as a pipe or a network file system may,
// and fails once `fail_at` bytes have been read.
class TrickleFile final : public ReadableFile {
 public:
  // fail_at defaults to SIZE_MAX, so a TrickleFile built without it never fails.
  TrickleFile(std::string data, std::size_t fail_at = SIZE_MAX) : data_(std::move(data)), fail_at_(fail_at) {}
  const Path& path() const override { return path_; }
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    // read goes through read_at at the current position and moves the position on only by the
    // count returned.
    auto n = ZELTO_TRY(read_at(position_, buffer));
    position_ += n;
    return n;
  }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    // The failure check comes before the end check, so an offset at or past fail_at fails even
    // beyond the data.
    if (offset >= fail_at_) return fail(Error::io_errno(EIO));
    if (offset >= data_.size()) return std::size_t{0};
    // For example, at offset 7 with an 8-byte buffer the count is min(8, 3, 3) = 3.
    const std::size_t n = std::min({buffer.size(), std::size_t{3}, data_.size() - static_cast<std::size_t>(offset)});
    std::memcpy(buffer.data(), data_.data() + offset, n);
    return n;
  }
  Result<std::uint64_t> size() override { return data_.size(); }
  Result<Metadata> metadata() override { return fail(Error::io_errno(ENOTSUP)); }

 private:
  Path path_{"trickle"};
  std::string data_;
  std::size_t fail_at_;
  std::uint64_t position_ = 0;
};

// With at most three bytes per call, filling 8 bytes takes reads of 3, 3 and 2. The next call
// finds only the last 2 bytes, and the one after that finds 0.
TEST(ReadFull, RepeatsShortReadsUntilTheBufferIsFullOrTheFileEnds) {
  TrickleFile file("0123456789");
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(*read_full(file, buffer), 8u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "01234567");
  EXPECT_EQ(*read_full(file, buffer), 2u);  // the end
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 2), "89");
  EXPECT_EQ(*read_full(file, buffer), 0u);

  // read_full_at at 7 gets the last 3 bytes and at 10 gets 0, so reaching the end gives a short
  // count, not an error.
  EXPECT_EQ(*read_full_at(file, 1, buffer), 8u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "12345678");
  EXPECT_EQ(*read_full_at(file, 7, buffer), 3u);
  EXPECT_EQ(*read_full_at(file, 10, buffer), 0u);

  // A failure after some bytes is the failure, not a short count.
  TrickleFile failing("0123456789", 6);
  // Reads at 0 and 3 succeed, then the read at offset 6 fails. The error is returned and the six
  // bytes already read are not reported as a count.
  auto read = read_full(failing, buffer);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().os_error(), EIO);
  auto at = read_full_at(failing, 0, buffer);
  ASSERT_FALSE(at);
  EXPECT_EQ(at.error().os_error(), EIO);
}

// The ".." inside the existing part is resolved, and so is the link. The missing tail is kept as
// written.
TEST(WeaklyCanonical, ResolvesLinksOfTheExistingPartAndKeepsTheRest) {
  TempDir dir;
  DiskStorage storage;
  fs::create_directories(dir / "real/inner");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // The expected paths start from the canonical form of the test folder, since that folder may
  // itself be reached through a link.
  const Path base = fs::canonical(dir.path());
  EXPECT_EQ(*storage.weakly_canonical(dir / "link/inner/../inner/missing/file"), base / "real/inner/missing/file");
  EXPECT_EQ(*storage.weakly_canonical(dir / "link"), base / "real");

  FaultyStorage faulty;
  // The fourth argument of fail_nth gives the error to return instead of the default EIO.
  faulty.fail_nth(Op::Canonical, 1, {}, Error::io_errno(ELOOP));
  auto failed = faulty.weakly_canonical(dir / "link");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_error(), ELOOP);
}

// Absolute and empty paths come back unchanged without any CurrentDir call. A relative path is
// joined to the current folder without being normalised, so "x/../y" stays as written.
TEST(Absolute, JoinsTheCurrentFolderOnlyToARelativePath) {
  FaultyStorage storage;
  EXPECT_EQ(*storage.absolute("/a/b"), Path("/a/b"));
  EXPECT_EQ(*storage.absolute(""), Path(""));
  EXPECT_EQ(storage.count(Op::CurrentDir), 0);
  EXPECT_EQ(*storage.absolute("x/../y"), fs::current_path() / "x/../y");
  EXPECT_EQ(storage.count(Op::CurrentDir), 1);

  storage.fail_nth(Op::CurrentDir, 1, {}, Error::io_errno(ENOENT));
  auto failed = storage.absolute("rel");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_error(), ENOENT);
}

TEST(ReadDir, ListsEntriesWithTheirOwnTypes) {
  TempDir dir;
  DiskStorage storage;
  write_text(dir / "file", "x");
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "sub", dir / "link");
  auto listing = storage.read_dir(dir.path());
  ASSERT_TRUE(listing);
  // A map is used, so the test does not depend on the order read_dir lists entries in.
  std::map<std::string, fs::file_type> seen;
  while (true) {
    auto entry = (*listing)->next();
    ASSERT_TRUE(entry);
    if (!*entry) break;
    EXPECT_EQ((*entry)->path.parent_path(), dir.path());
    seen[(*entry)->path.filename().string()] = (*entry)->type;
  }
  // Each entry reports its own type: the link is a symlink, not the folder it points at.
  EXPECT_EQ(seen, (std::map<std::string, fs::file_type>{{"file", fs::file_type::regular},
                                                         {"link", fs::file_type::symlink},
                                                         {"sub", fs::file_type::directory}}));
  auto missing = storage.read_dir(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error(), ENOENT);
}

// A failure reading an entry is returned from next() as an error, not as the end of the listing.
TEST(ReadDir, AFailedEntryReadIsReported) {
  TempDir dir;
  write_text(dir / "file", "x");
  FaultyStorage storage;
  storage.fail_nth(Op::ReadDirNext, 1);
  auto listing = storage.read_dir(dir.path());
  ASSERT_TRUE(listing);
  auto entry = (*listing)->next();
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().os_error(), EIO);
}

TEST(Modified, GivesTheModificationTimeToTheNanosecond) {
  TempDir dir;
  DiskStorage storage;
  write_text(dir / "f", "x");
  // The first timespec sets the access time and the second the modification time, both to the same
  // seconds and nanoseconds.
  const timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  auto t = storage.modified(dir / "f");
  ASSERT_TRUE(t);
  // The count is seconds times 10^9 plus the nanoseconds: 1,700,000,000 s and 123,456,789 ns give
  // 1,700,000,000,123,456,789.
  EXPECT_EQ(t->time_since_epoch().count(), 1'700'000'000'123'456'789LL);
  auto meta = storage.metadata(dir / "f");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->size, 1u);
  EXPECT_EQ(meta->type, fs::file_type::regular);
  auto missing = storage.modified(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error(), ENOENT);
}

TEST(WriteZero, HasItsOwnText) {
  // This error is an Io kind whose text has no system message and no os error code.
  const Error e = write_zero_error();
  EXPECT_EQ(e.kind(), ErrorKind::Io);
  EXPECT_EQ(e.message(), "IO error: write zero");
}

// The double itself: counting, the nth call, ranges and path filters.
TEST(FaultyStorageDouble, FailsExactlyTheChosenCalls) {
  // fail_nth(Op::CreateDirAll, 2) fails only the second call. count still includes the failed
  // call, and b is not created, so the failure happens before the file system is touched.
  TempDir dir;
  FaultyStorage storage;
  storage.fail_nth(Op::CreateDirAll, 2);
  EXPECT_TRUE(storage.create_dir_all(dir / "a"));
  EXPECT_FALSE(storage.create_dir_all(dir / "b"));
  EXPECT_TRUE(storage.create_dir_all(dir / "c"));
  EXPECT_EQ(storage.count(Op::CreateDirAll), 3);
  EXPECT_EQ(storage.failures(), 1);
  EXPECT_FALSE(fs::exists(dir / "b"));

  storage.clear_faults();
  // With a path filter, only calls under "only" are counted by the rule, so only/2 is the second
  // matching call. fail_from fails it and every matching call after it.
  storage.fail_from(Op::CreateDirAll, 2, FaultyStorage::under(dir / "only"));
  EXPECT_TRUE(storage.create_dir_all(dir / "only/1"));
  EXPECT_TRUE(storage.create_dir_all(dir / "elsewhere"));  // not counted by the rule
  EXPECT_FALSE(storage.create_dir_all(dir / "only/2"));
  EXPECT_FALSE(storage.create_dir_all(dir / "only/3"));
  EXPECT_EQ(storage.count(Op::CreateDirAll, FaultyStorage::under(dir / "only")), 3);

  storage.clear_faults();
  // The error passed in replaces the default EIO, so tests can pick the errno, here ENOSPC.
  storage.fail_nth(Op::Rename, 1, {}, Error::io_errno(ENOSPC));
  write_text(dir / "x", "x");
  auto r = storage.rename(dir / "x", dir / "y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_error(), ENOSPC);
}

}  // namespace
}  // namespace zelto::storage

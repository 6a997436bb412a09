// Status, commit and uninstall package on a local working copy (no S3).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "manifest_file.hpp"
#include "faulty_storage.hpp"
#include "fixture.hpp"
#include "flow/commit.hpp"
#include "flow/pending_swap.hpp"
#include "flow/status.hpp"
#include "flow/working_temporaries.hpp"
#include "manifest/top_hash.hpp"
#include "uri/file_url.hpp"

namespace zelto::flow::test {
namespace {

using log::Level;
using manifest::LogicalPath;
using manifest::Row;
using status::Change;
constexpr std::string_view kStatus = "zelto_core::flow::status";
constexpr std::string_view kCommit = "zelto_core::flow::commit";

// An installed package whose working copy is made of local files: each file has a row (plain or
// chunked hash) and, when `installed`, a lineage entry.
class WorkingCopyTest : public ::testing::Test {
 protected:
  // One file of the fixture's package. With installed false, the file gets a manifest row but no
  // lineage entry, so status treats it as a row that is not tracked locally. With chunked true,
  // its row carries the chunked hash instead of plain SHA-256.
  struct File {
    std::string name;
    std::string content;
    bool installed = true;
    bool chunked = false;
  };

  // The ASSERTs stop the test if the home folder cannot be set or the package folders cannot be
  // made; make() writes into the working folder and the installed manifests folder below them.
  void SetUp() override {
    ASSERT_TRUE(domain_.set_home(home_.path()));
    ASSERT_TRUE(paths::create_package_dirs(disk_, root_.path(), home_.path(), kPkg));
  }

  // Writes the files, the installed manifest of their rows and the lineage entry.
  void make(const std::vector<File>& files) {
    // lineage_ is rebuilt from scratch on each call, so a test that calls make() twice starts over
    // with fresh lineage paths instead of adding to the old ones.
    std::vector<Row> rows;
    lineage_ = lineage::PackageLineage::create(uri::ManifestUri{std::nullopt, "bucket", kPkg, ""}, "");
    for (const auto& f : files) {
      write_text(wd() / f.name, f.content);
      Row row;
      row.name = f.name;
      // Every row starts with a remote place at version v1; the commit test checks that an
      // untouched row keeps exactly this place.
      row.place = "s3://bucket/team/data/" + f.name + "?versionId=v1";
      row.size = f.content.size();
      // The row's hash kind is chosen here; status compares a file by the kind of hash its row
      // carries.
      row.hash = f.chunked ? chunked_of(f.content) : sha256_of(f.content);
      row.info = zelto::json::Value{{"k", 1}};
      // Only installed files get a lineage path, stamped with a default time and the row's hash.
      if (f.installed) lineage_.paths.emplace(LogicalPath(f.name), lineage::PathState{UtcTime{}, row.hash});
      rows.push_back(std::move(row));
    }
    // table_ holds the same rows as the manifest written next; status and commit are given it as
    // the installed manifest.
    table_ = manifest::Table(seed_header("seed"), rows);
    // build_manifest stores the manifest under the package's installed manifests folder and
    // returns its top hash.
    auto built = manifest_io::build_manifest(disk_, root_.path(), *paths::installed_manifests_dir(root_.path(), kPkg),
                                              table_.header(), table_.records());
    ASSERT_TRUE(built);
    // Setting remote, base and latest hash to the same top hash makes the package up to date;
    // UpstreamFollowsTheLineage moves latest_hash and adds a commit to reach the other states.
    lineage_.remote.hash = lineage_.base_hash = lineage_.latest_hash = built->top_hash;
    // The lineage is written to the domain so that domain_'s handles, such as uninstall and
    // get_installed_package, see the package as installed.
    ASSERT_TRUE(lineage::write_package_lineage(disk_, domain_.lineage().package(kPkg), lineage_));
  }

  // For kPkg this is home/team/data, the folder that the log messages call package team/data.
  std::filesystem::path wd() const { return home_.path() / kPkg.prefix / kPkg.name; }

  // Takes the storage as a parameter so tests can pass a FaultyStorage in place of the disk.
  Result<std::pair<lineage::PackageLineage, InstalledPackageStatus>> run_status(storage::LocalStorage& storage) {
    return status(lineage_, storage, table_, wd());
  }
  // On failure this records the error and returns an empty status, so the test's later checks fail
  // plainly instead of dereferencing an error.
  InstalledPackageStatus status_now() {
    auto s = run_status(disk_);
    EXPECT_TRUE(s) << s.error().message();
    return s ? s->second : InstalledPackageStatus{};
  }
  // Commits on top of lineage_ and table_, with no workflow and with clock_ as the time source, so
  // commit timestamps equal clock_.now().
  Result<lineage::PackageLineage> run_commit(const InstalledPackageStatus& st, std::optional<zelto::json::Value> meta = {},
                                             const std::string& message = "msg") {
    return commit(lineage_, wd(), kPkg, message, std::move(meta), std::nullopt, st, table_, root_.path(), disk_, clock_);
  }
  // Objects are stored under the root's object folder, keyed by the digest alone, so two rows with
  // equal content share one object file.
  std::filesystem::path object(const checksum::Multihash& h) { return *paths::object_path(root_.path(), h.digest()); }

  TempDir root_;
  TempDir home_;
  storage::DiskStorage disk_;
  api::LocalDomain domain_{root_.path()};
  lineage::PackageLineage lineage_;
  manifest::Table table_;
  // A fixed clock; commit timestamps are compared against it exactly.
  FixedClock clock_{UtcTime(std::chrono::seconds(1700000000))};
  zelto::testing::LogCapture logs_;
};

using StatusTest = WorkingCopyTest;

// Traced: same.txt and restored.txt match their rows, and remote_same.txt is untracked but
// matches, so none of them is a change. edited.bin and remote_diff.txt are modified, gone.txt is
// removed, and sub/x.txt and empty.txt are added, giving five changes.
TEST_F(StatusTest, ReportsEveryKindOfChange) {
  make({{"same.txt", "same"},
        {"edited.bin", "before", true, true},
        {"gone.txt", "gone"},
        {"remote_same.txt", "r", false},
        {"remote_diff.txt", "r", false},
        {"restored.txt", "abc"}});
  write_text(wd() / "edited.bin", "after!");
  std::filesystem::remove(wd() / "gone.txt");
  write_text(wd() / "remote_diff.txt", "changed");
  write_text(wd() / "restored.txt", "xyz");
  write_text(wd() / "restored.txt", "abc");  // back byte for byte: only content counts
  write_text(wd() / "sub" / "x.txt", "new file");
  write_text(wd() / "empty.txt", "");

  auto result = run_status(disk_);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->first, lineage_);
  const auto& changes = result->second.changes;
  // status::debug prints the changes when the count is wrong, which makes an unexpected or missing
  // entry easy to spot.
  ASSERT_EQ(changes.size(), 5u) << status::debug(changes);

  const auto& edited = changes.at(LogicalPath("edited.bin"));
  EXPECT_EQ(edited.kind, Change::Kind::Modified);
  Row expected = *table_.get_record(LogicalPath("edited.bin"));
  // 6 is the byte length of "after!"; the row keeps its name, place and info, and only size and
  // hash are replaced.
  expected.size = 6;
  expected.hash = chunked_of("after!");  // keeps the row's hash kind
  EXPECT_EQ(edited.row, expected);
  // Row equality is checked, and the place is also compared on its own so that a place mismatch
  // shows up explicitly.
  EXPECT_EQ(edited.row.place, expected.place);

  EXPECT_EQ(changes.at(LogicalPath("gone.txt")), Change::removed(*table_.get_record(LogicalPath("gone.txt"))));
  EXPECT_EQ(changes.at(LogicalPath("remote_diff.txt")).kind, Change::Kind::Modified);
  // A plain SHA-256 row is compared by its own kind but, once changed, carries the chunked hash that
  // its upload will report.
  EXPECT_EQ(changes.at(LogicalPath("remote_diff.txt")).row.hash, chunked_of("changed"));

  // An added file has no remote place, no info and no meta; its size of 8 is the length of "new
  // file".
  const auto& added = changes.at(LogicalPath("sub/x.txt"));
  EXPECT_EQ(added.kind, Change::Kind::Added);
  EXPECT_EQ(added.row.name.text(), "sub/x.txt");
  EXPECT_EQ(added.row.place, "");
  EXPECT_TRUE(added.row.info.is_null());
  EXPECT_FALSE(added.row.meta);
  EXPECT_EQ(added.row.size, 8u);
  EXPECT_EQ(added.row.hash, chunked_of("new file"));
  // A zero-byte file still gets a chunked hash of the chunked kind, not a plain one.
  EXPECT_EQ(changes.at(LogicalPath("empty.txt")).row.hash, chunked_of(""));
  EXPECT_EQ(changes.at(LogicalPath("empty.txt")).row.hash.code(), checksum::kSha256ChunkedCode);

  // Nothing in the lineage was changed by make(), so upstream stays up to date.
  EXPECT_EQ(result->second.upstream, lineage::UpstreamState::UpToDate);
  EXPECT_TRUE(logs_.contains(Level::Info, kStatus, "⏳ Creating status for working directory: " + wd().string()));
  // The four lineage paths are the installed files: same, edited, gone and restored; the two
  // remote_ files have no lineage entry.
  EXPECT_TRUE(logs_.contains(Level::Debug, kStatus, "✔️ Found 4 paths in lineage"));
  EXPECT_TRUE(logs_.contains(Level::Debug, kStatus,
                             "✔️ File remote_same.txt matches remote manifest but is not tracked locally"));
  EXPECT_TRUE(logs_.contains(Level::Info, kStatus, "✔️ Status created with 5 changes"));
}

// make() is called a second time, which replaces both the lineage and the table.
TEST_F(StatusTest, EmptyPackageMissingFolderAndMissingRow) {
  make({});
  auto empty = run_status(disk_);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->second.changes.empty());
  EXPECT_TRUE(logs_.contains(Level::Info, kStatus, "✔️ Status created with 0 changes"));

  make({{"a.txt", "a"}, {"b/c.txt", "c"}});
  // With the whole working folder gone, both tracked rows come out as removed. The unreadable
  // folder is logged once as a warning, and the run still succeeds.
  std::filesystem::remove_all(wd());
  logs_.clear();
  auto missing = run_status(disk_);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->second.changes.size(), 2u);
  for (const auto& [path, change] : missing->second.changes) EXPECT_EQ(change.kind, Change::Kind::Removed);
  int warnings = 0;
  // Only the prefix is matched, because the text after "IO error: " comes from the operating
  // system.
  for (const auto& r : logs_.records()) warnings += r.level == Level::Warn && r.message.starts_with("❌ Failed to read directory " + wd().string() + ": IO error: ");
  EXPECT_EQ(warnings, 1);

  // A lineage path with no row in the installed manifest fails the whole run, not just that path.
  lineage_.paths.emplace(LogicalPath("not/in/manifest"), lineage::PathState{});
  auto bad = run_status(disk_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Manifest path error: path not/in/manifest not found in installed manifest");
}

// link.txt becomes a symlink to a.txt, which has the same content as its row, yet the link is not
// followed. Each unexpected entry is reported only by a warning.
TEST_F(StatusTest, FifosAndLinksAreUnsupportedAndNeverOpened) {
  make({{"a.txt", "a"}, {"link.txt", "l"}});
  std::filesystem::remove(wd() / "link.txt");
  std::filesystem::create_symlink(wd() / "a.txt", wd() / "link.txt");
  ASSERT_EQ(::mkfifo((wd() / "pipe").c_str(), 0600), 0);
  auto result = run_status(disk_);  // would block forever if the FIFO were opened
  ASSERT_TRUE(result) << result.error().message();
  // The single change is the tracked link.txt, now counted as removed; the FIFO is not reported as
  // added.
  ASSERT_EQ(result->second.changes.size(), 1u);
  EXPECT_EQ(result->second.changes.at(LogicalPath("link.txt")).kind, Change::Kind::Removed);
  EXPECT_TRUE(logs_.contains(Level::Warn, kStatus, "❌ Unexpected file type: " + (wd() / "pipe").string()));
  EXPECT_TRUE(logs_.contains(Level::Warn, kStatus, "❌ Unexpected file type: " + (wd() / "link.txt").string()));
}

// A file is the user's whatever its name: one named like the library's temporary files (another
// program's, or one synced from another machine) is reported as added and left byte for byte. Only
// a temporary file that a flow noted before making it is left out, and it too is left as it is.
TEST_F(StatusTest, ANameLikeATemporaryFileIsTheUsersUnlessAFlowNotedIt) {
  make({{"a.txt", "a"}});
  // A user file whose name merely looks like a temporary file, and which no note names.
  const std::string draft = "notes/.draft.0123456789abcdef.tmp";
  write_text(wd() / draft, "a draft of mine");
  const auto copy = storage::temporary_path_for(wd() / "a.txt");
  // The note is begun before the copy is written, so any later status run can tell the copy apart
  // from the user's files.
  auto note = TemporariesNote::begin(disk_, root_.path(), kPkg, wd(), {copy});
  ASSERT_TRUE(note) << note.error().message();
  write_text(copy, "a copy being made");
  auto ours = noted_temporaries(disk_, root_.path(), kPkg);
  ASSERT_TRUE(ours) << ours.error().message();
  // Only the copy named in the note is returned; the draft is not in the set.
  EXPECT_EQ(*ours, std::set<std::filesystem::path>{copy});

  for (const bool noted : {false, true}) {
    SCOPED_TRACE(noted ? "with the noted copy" : "with nothing noted");
    // The last argument is the set of paths that status leaves out. With nothing noted, both the
    // draft and the copy come out as added, which gives two changes; with the note, only the draft
    // does.
    auto result = status(lineage_, disk_, table_, wd(), noted ? *ours : std::set<std::filesystem::path>{});
    ASSERT_TRUE(result) << result.error().message();
    const auto& changes = result->second.changes;
    ASSERT_EQ(changes.size(), noted ? 1u : 2u) << status::debug(changes);
    EXPECT_EQ(changes.at(LogicalPath(draft)).kind, Change::Kind::Added);
    EXPECT_EQ(changes.at(LogicalPath(draft)).row.hash, chunked_of("a draft of mine"));
    // Both files are read back unchanged after each run: status never removes or rewrites either
    // one.
    EXPECT_EQ(read_text(wd() / draft), "a draft of mine");
    EXPECT_EQ(read_text(copy), "a copy being made");
  }
}

// The next opening of a package removes what a dead flow noted, and only that: a regular file with
// a temporary file's name inside the note's working folder. Nothing while the flow lives, nor while
// the package has a swap record, whose finishing owns its copies. A flow that ends with a noted file
// still there (one it could not remove) leaves its note so.
TEST_F(StatusTest, ADeadNoteTakesOnlyTheTemporaryFilesItNamesInItsFolder) {
  make({{"a.txt", "a"}});
  const std::filesystem::path team = home_.path() / kPkg.prefix;
  const auto copy = storage::temporary_path_for(wd() / "a.txt");
  const auto nested = storage::temporary_path_for(wd() / "sub" / "b.txt");
  const auto foreign = wd() / ".x.0123456789abcdef.tmp";             // beside, not noted
  const auto outside = wd() / ".." / ".y.0123456789abcdef.tmp";      // noted, outside the folder
  const auto link = wd() / ".l.0123456789abcdef.tmp";                // noted, a link to a.txt
  const auto through = wd() / "linked" / ".z.0123456789abcdef.tmp";  // noted, in a linked folder
  // write_text makes the sub folder for the nested copy; the outside file sits in team, one level
  // above the working folder.
  for (const auto& file : {copy, nested, foreign, outside}) write_text(file, "bytes of " + file.filename().string());
  // The real file behind through lies in team/elsewhere and is reached only through the linked
  // folder.
  write_text(team / "elsewhere" / through.filename(), "not in the folder");
  std::filesystem::create_symlink(wd() / "a.txt", link);
  std::filesystem::create_symlink(team / "elsewhere", wd() / "linked");
  // The note also names a.txt, a tracked user file without a temporary file's name, which cleaning
  // must leave alone.
  const std::vector<std::filesystem::path> noted = {copy, nested, outside, link, through, wd() / "a.txt"};

  const auto note_dir = paths::temporaries_notes_dir(root_.path());
  const auto note_files = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(note_dir)) out.push_back(e.path().filename().string());
    return out;
  };
  // symlink_status is used so that a link counts as present by itself, whatever its target.
  const auto kept = [&](const std::filesystem::path& file) { return std::filesystem::symlink_status(file).type() != std::filesystem::file_type::not_found; };
  {
    // This note names a copy that is never written. When done is dropped at the end of the scope
    // with nothing left, its note is removed, so the folder is empty afterwards.
    auto done = TemporariesNote::begin(disk_, root_.path(), kPkg, wd(), {storage::temporary_path_for(wd() / "q.txt")});
    ASSERT_TRUE(done) << done.error().message();
  }
  EXPECT_EQ(note_files(), std::vector<std::string>{}) << "the note of a flow that left nothing stays";
  {
    auto live = TemporariesNote::begin(disk_, root_.path(), kPkg, wd(), noted);
    ASSERT_TRUE(live) << live.error().message();
    // The note is still alive here, so cleaning must take nothing it names.
    clean_dead_notes(disk_, root_.path(), kPkg);
    EXPECT_TRUE(kept(copy) && kept(nested)) << "a live flow's copies were taken";
  }
  // Dropped while files it names are still there (a removal failed, say): left as a dead flow's.
  ASSERT_EQ(note_files().size(), 1u);

  // A swap record for the package; while it exists, clean_dead_notes removes nothing, because the
  // swap's finishing owns its copies.
  PendingSwap swap;
  swap.namespace_ = kPkg;
  swap.working_folder = wd();
  swap.lineage = lineage_;
  swap.files.push_back(SwapFile{LogicalPath("a.txt"), std::nullopt, copy.filename().string(), std::nullopt});
  ASSERT_TRUE(write_pending_swap(disk_, root_.path(), swap));
  auto ours = noted_temporaries(disk_, root_.path(), kPkg);
  ASSERT_TRUE(ours) << ours.error().message();
  // The set holds the copy that the swap names plus the safe noted names. outside, through and
  // a.txt are not in it, while the link is, because it sits in the folder with a temporary file's
  // name.
  EXPECT_EQ(*ours, (std::set<std::filesystem::path>{copy, nested, link})) << "the swap record's and the safe noted names";
  clean_dead_notes(disk_, root_.path(), kPkg);
  EXPECT_TRUE(kept(copy) && kept(nested)) << "taken while the package has a swap record";

  // With the swap record cleared, the leftover note is dead. Cleaning removes the two regular
  // noted copies and the note itself, and keeps the unnoted file, the file outside the folder, the
  // link, the file reached through the linked folder, and a.txt.
  ASSERT_TRUE(clear_pending_swap(disk_, root_.path(), kPkg));
  clean_dead_notes(disk_, root_.path(), kPkg);
  EXPECT_FALSE(kept(copy));
  EXPECT_FALSE(kept(nested));
  EXPECT_EQ(note_files(), std::vector<std::string>{});
  for (const auto& file : {foreign, outside, link, team / "elsewhere" / through.filename(), wd() / "a.txt"}) {
    EXPECT_TRUE(kept(file)) << file;
  }
  EXPECT_EQ(read_text(foreign), "bytes of " + foreign.filename().string());
  EXPECT_EQ(read_text(wd() / "a.txt"), "a");
}

TEST_F(StatusTest, FilesAreNotHeldOpenUntilHashed) {
  make({});
  // 400 files against a limit of 64 open descriptors: a run that kept every file open until it was
  // hashed would run out of descriptors.
  for (int i = 0; i < 400; ++i) write_text(wd() / ("f" + std::to_string(i)), std::to_string(i));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // The limit is restored on the next line before any ASSERT, so a failed run cannot leave the
  // process with the low limit for later tests.
  auto result = run_status(disk_);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->second.changes.size(), 400u);
}

// The second open fails. The run stops with an Io error that carries EACCES, rather than skipping
// the file.
TEST_F(StatusTest, AFileThatCannotBeOpenedFailsTheRunWithIo) {
  make({{"a.txt", "a"}, {"b.txt", "b"}});
  zelto::testing::FaultyStorage faulty;
  faulty.fail_nth(storage::Op::OpenFile, 2, {}, Error::io_errno(EACCES));
  auto result = run_status(faulty);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  EXPECT_EQ(result.error().os_error(), EACCES);
}

// A read that fails while a file is being hashed ends the run with that failure: the file is
// never reported as unchanged, nor with a hash of the bytes read before the failure.
TEST_F(StatusTest, AReadFailureWhileHashingFailsTheRunWithIo) {
  // The large file needs several reads, so its failing second read comes after some bytes were
  // already hashed.
  const std::string big(3 * (1 << 20) + 17, 'x');  // several reads of the hash's block size
  struct Case {
    std::string name;
    File file;          // written to the working folder; in the manifest unless `added`
    bool added = false;  // a new file, not in the manifest
    // Counts from 1, in the same way fail_nth does.
    int failing_read;   // which read of that file fails
  } cases[] = {
      {"tracked plain row", {"plain.txt", "plain bytes"}, false, 1},
      {"tracked chunked row", {"chunked.txt", "chunked bytes", true, true}, false, 1},
      {"row not tracked", {"loose.txt", "loose bytes", false}, false, 1},
      {"new file", {"new.txt", "new bytes"}, true, 1},
      {"in the middle of a large file", {"big.bin", big}, false, 2},
  };
  // Each case builds a fresh package, and the working folder is emptied at the end so an earlier
  // case's file is not seen as added.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.added) {
      make({{"other.txt", "other"}});
      write_text(wd() / c.file.name, c.file.content);
    } else {
      make({c.file, {"other.txt", "other"}});
    }
    // The same setup succeeds through the plain disk, so the failure below comes only from the
    // injected read.
    ASSERT_TRUE(run_status(disk_));  // the same run through the plain disk succeeds
    logs_.clear();

    zelto::testing::FaultyStorage faulty;
    // Only reads of that one file are counted and failed; reads of other.txt go through.
    faulty.fail_nth(storage::Op::Read, c.failing_read, zelto::testing::FaultyStorage::file(wd() / c.file.name));
    auto result = run_status(faulty);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    // No error is passed to fail_nth here, and the failure comes out as EIO.
    EXPECT_EQ(result.error().os_error(), EIO);
    // Exactly one injected failure: the run stops at the first failed read instead of going on.
    EXPECT_EQ(faulty.failures(), 1);
    // Neither summary message is logged, which shows the run never completed the fingerprints or
    // built a status.
    for (const auto& message : logs_.messages(kStatus)) {
      EXPECT_EQ(message.find("Computed file fingerprints"), std::string::npos) << message;
      EXPECT_EQ(message.find("Status created"), std::string::npos) << message;
    }
    std::filesystem::remove_all(wd());
    ASSERT_TRUE(std::filesystem::create_directories(wd()));
  }
}

TEST_F(StatusTest, UpstreamFollowsTheLineage) {
  make({});
  // Any 64-character value different from base_hash works; here latest moves ahead of base while
  // no local commit exists, which gives Behind.
  lineage_.latest_hash = std::string(64, 'f');
  EXPECT_EQ(run_status(disk_)->second.upstream, lineage::UpstreamState::Behind);
  // A local commit whose hash differs from both gives Diverged. Setting latest back to base while
  // keeping the commit gives Ahead.
  lineage_.commit = lineage::CommitState{UtcTime{}, std::string(64, 'e'), {}};
  EXPECT_EQ(run_status(disk_)->second.upstream, lineage::UpstreamState::Diverged);
  lineage_.latest_hash = lineage_.base_hash;
  EXPECT_EQ(run_status(disk_)->second.upstream, lineage::UpstreamState::Ahead);
}

using CommitTest = WorkingCopyTest;

TEST_F(CommitTest, StoresObjectsWritesTheManifestAndRecordsTheCommit) {
  make({{"keep.txt", "keep"}, {"edit.txt", "old"}, {"drop.txt", "drop"}});
  write_text(wd() / "edit.txt", "new content");
  std::filesystem::remove(wd() / "drop.txt");
  write_text(wd() / "a" / "b", "nested");
  write_text(wd() / "twin.txt", "nested");  // same content: one object, two rows
  auto st = status_now();
  // The four changes are edit.txt modified, drop.txt removed, and a/b and twin.txt added.
  ASSERT_EQ(st.changes.size(), 4u);

  // Keys are given out of order. The dump below shows the top-level keys as a then b, while the
  // nested object keeps d before c.
  zelto::json::Value meta = zelto::json::Value::parse(R"({"b": 1, "a": {"d": 1, "c": 2}})");
  auto committed = run_commit(st, meta, "first");
  ASSERT_TRUE(committed) << committed.error().message();
  ASSERT_TRUE(committed->commit);
  // There are no previous hashes because lineage_ had no commit before this one.
  EXPECT_TRUE(committed->commit->prev_hashes.empty());
  EXPECT_EQ(committed->commit->timestamp, clock_.now());
  const std::string hash = committed->commit->hash;

  auto table = zelto::testing::read_manifest_file(*paths::installed_manifest_path(root_.path(), kPkg, hash));
  ASSERT_TRUE(table) << table.error().message();
  // The commit hash is the top hash recomputed from the stored manifest.
  EXPECT_EQ(*manifest::top_hash(*table), hash);
  std::vector<std::string> names;
  for (const auto& [key, row] : table->rows()) names.push_back(row.name.text());
  // Rows come back in name order; drop.txt is gone.
  EXPECT_EQ(names, (std::vector<std::string>{"a/b", "edit.txt", "keep.txt", "twin.txt"}));
  EXPECT_EQ(table->header().info.dump(), R"({"message":"first","version":"v0","workflow":null})");
  EXPECT_EQ(table->header().meta->dump(), R"({"a":{"d":1,"c":2},"b":1})");
  const auto edited = *table->get_record(LogicalPath("edit.txt"));
  EXPECT_EQ(edited.hash, chunked_of("new content"));  // the kind its upload will report
  // A changed file's place becomes the file URL of its local object, and the object holds the new
  // bytes.
  EXPECT_EQ(edited.place, uri::file_url_from_path(object(edited.hash))->to_string());
  EXPECT_EQ(read_text(object(edited.hash)), "new content");
  // Equal content gives one object, so both rows point to the same place.
  EXPECT_EQ(table->get_record(LogicalPath("twin.txt"))->place, table->get_record(LogicalPath("a/b"))->place);
  // An unchanged row keeps its remote place untouched.
  EXPECT_EQ(table->get_record(LogicalPath("keep.txt"))->place, "s3://bucket/team/data/keep.txt?versionId=v1");

  EXPECT_FALSE(committed->paths.contains(LogicalPath("drop.txt")));
  EXPECT_TRUE(committed->paths.contains(LogicalPath("a/b")));
  EXPECT_EQ(committed->paths.at(LogicalPath("edit.txt")).hash, edited.hash);
  // The lineage timestamp of a committed path is the file's modification time, not the clock's
  // time.
  EXPECT_EQ(committed->paths.at(LogicalPath("edit.txt")).timestamp, *disk_.modified(wd() / "edit.txt"));
  EXPECT_TRUE(logs_.contains(Level::Info, kCommit,
                             "⏳ Starting commit with message \"first\" and user_meta `Some(" + manifest::json_debug(meta) + ")`"));
  // 1 removed (drop), 1 modified (edit), 2 new (a/b and twin).
  EXPECT_TRUE(logs_.contains(Level::Debug, kCommit, "⏳ Building new manifest with 1 removed, 1 modified, 2 new files"));
  EXPECT_TRUE(logs_.contains(Level::Info, kCommit, "✔️ Successfully committed changes with hash: " + hash));

  // The next commit chains; an empty change set still makes a revision.
  lineage_ = *committed;
  // The second commit starts from the first commit's lineage and manifest, so its prev_hashes name
  // the first.
  table_ = *table;
  auto second = run_commit(status_now(), std::nullopt, "second");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->commit->prev_hashes, std::vector<std::string>{hash});
  // Even with no file changes, the new header gives a different hash.
  EXPECT_NE(second->commit->hash, hash);
  EXPECT_TRUE(logs_.contains(Level::Debug, kCommit, "⏳ Building new manifest with 0 removed, 0 modified, 0 new files"));
}

TEST_F(CommitTest, AFileChangedSinceTheStatusIsRefusedAndStoresNothing) {
  make({{"edit.txt", "old"}});
  write_text(wd() / "edit.txt", "seen by status");
  write_text(wd() / "new.txt", "new");
  auto st = status_now();
  // The content changes after the status run, so the hash that status saw no longer matches the
  // file.
  write_text(wd() / "edit.txt", "changed afterwards");
  const auto seen = st.changes.at(LogicalPath("edit.txt")).row.hash;
  const auto installed_before = TempDirTree(*paths::installed_manifests_dir(root_.path(), kPkg));

  auto committed = run_commit(st);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().kind(), ErrorKind::Commit);
  EXPECT_NE(committed.error().message().find("the content of \"edit.txt\" changed since the status run"),
            std::string::npos)
      << committed.error().message();
  // Neither the object of the seen hash nor any leftover .tmp file is stored, and the installed
  // manifests tree is identical to before.
  EXPECT_FALSE(std::filesystem::exists(object(seen)));
  for (const auto& e : std::filesystem::directory_iterator(paths::objects_dir(root_.path()))) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
  EXPECT_EQ(TempDirTree(*paths::installed_manifests_dir(root_.path(), kPkg)), installed_before);

  // Also when the object of the hash the status saw is already stored.
  write_text(object(seen), "seen by status");
  auto again = run_commit(st);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::Commit);
}

TEST_F(CommitTest, AnAddedFileAlreadyInTheManifestAndAnUnsafeKeyAreRefused) {
  make({{"a.txt", "a"}});
  InstalledPackageStatus st;
  Row row = *table_.get_record(LogicalPath("a.txt"));
  // An added change for a name the manifest already has is refused with the quoted name.
  st.changes.emplace(LogicalPath("a.txt"), Change::added(row));
  auto dup = run_commit(st);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "Commit error: Trying to add a file that is already in the manifest: \"a.txt\"");

  write_text(home_.path() / "team" / "secret.txt", "a");
  InstalledPackageStatus unsafe;
  row.name = "../secret.txt";
  unsafe.changes.emplace(LogicalPath("../secret.txt"), Change::added(row));
  auto refused = run_commit(unsafe);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Commit);
  // The row's hash is that of "a", the secret file's content, so a missing object shows the file
  // was never read and stored.
  EXPECT_FALSE(std::filesystem::exists(object(row.hash)));
}

using UninstallPackageTest = WorkingCopyTest;

TEST_F(UninstallPackageTest, RemovesTheEntryAndFoldersButKeepsObjects) {
  make({{"a.txt", "a"}});
  write_text(wd() / "uncommitted.txt", "work");
  auto st = status_now();
  // The commit stores an object for uncommitted.txt's content, which is used to check that
  // uninstall keeps objects.
  auto committed = run_commit(st);
  ASSERT_TRUE(committed);
  const Namespace other{"other", "pkg"};
  // A second package with its own lineage entry must survive the uninstall untouched.
  ASSERT_TRUE(lineage::write_package_lineage(disk_, domain_.lineage().package(other), lineage_));
  const std::string object_file = object(chunked_of("work")).string();

  ASSERT_TRUE(domain_.uninstall_package(kPkg));
  auto after = lineage::read_domain_lineage(disk_, domain_.lineage());
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->packages.contains(kPkg));
  // The other package's entry and the domain's home survive, while the working folder and the
  // installed manifests are gone and the object is kept.
  EXPECT_EQ(after->packages.at(other), lineage_);
  EXPECT_EQ(after->home, home_.path());
  EXPECT_FALSE(std::filesystem::exists(wd()));
  EXPECT_FALSE(std::filesystem::exists(*paths::installed_manifests_dir(root_.path(), kPkg)));
  EXPECT_TRUE(std::filesystem::exists(object_file));
  const auto messages = logs_.messages("zelto_core::flow::uninstall_package");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "⏳ Uninstalling package team/data");
  EXPECT_EQ(messages.back(), "✔️ Successfully uninstalled package team/data");

  // Not installed (any more): its folders are made again, empty, and it fails.
  auto again = domain_.uninstall_package(kPkg);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "The given package is not installed: team/data");
  EXPECT_TRUE(std::filesystem::is_empty(wd()));
  EXPECT_TRUE(std::filesystem::is_empty(*paths::installed_manifests_dir(root_.path(), kPkg)));
}

// The handle is taken before the commit.
TEST_F(UninstallPackageTest, HandleReadsTheManifestOfTheCurrentHash) {
  make({{"a.txt", "a"}});
  auto handle = domain_.get_installed_package(kPkg);
  ASSERT_TRUE(handle && *handle);
  EXPECT_EQ(*(*handle)->read_manifest(), table_);
  write_text(wd() / "b.txt", "b");
  auto committed = run_commit(status_now());
  ASSERT_TRUE(committed);
  // Writing the new lineage changes the current hash.
  ASSERT_TRUE(lineage::write_package_lineage(disk_, domain_.lineage().package(kPkg), *committed));
  // The same handle reads the manifest of the new hash, so it includes b.txt.
  auto after = (*handle)->read_manifest();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->contains_record(LogicalPath("b.txt")));

  // With the whole home folder gone, create_package_dirs on the handle brings back the working
  // folder.
  std::filesystem::remove_all(home_.path());
  ASSERT_TRUE((*handle)->create_package_dirs());
  EXPECT_TRUE(std::filesystem::is_directory(wd()));
}

// A log sink that throws on every event changes nothing in what the flows do or log elsewhere.
TEST_F(CommitTest, AThrowingLogSinkDoesNotReachTheFlows) {
  make({{"keep.txt", "keep"}});
  write_text(wd() / "new.txt", "new");
  // While this object lives, a sink that throws on every event is installed alongside logs_.
  const zelto::testing::ThrowingSinkInstalled throwing;
  auto st = run_status(disk_);
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_EQ(st->second.changes.size(), 1u);
  auto committed = run_commit(st->second);
  ASSERT_TRUE(committed) << committed.error().message();
  ASSERT_TRUE(committed->commit);
  // calls shows the throwing sink was really reached; the commit message still reaches logs_.
  EXPECT_GT(throwing.calls(), 0);
  EXPECT_TRUE(logs_.contains(Level::Info, kCommit, "✔️ Successfully committed changes with hash: " + committed->commit->hash));
}

// The domain's clock (the one its remote expires credentials by) stamps a handle's commit.
TEST_F(CommitTest, AHandleCommitIsStampedByTheDomainsClock) {
  make({{"a.txt", "a"}});
  write_text(wd() / "b.txt", "b");
  remote::RemoteOptions options = zelto::testing::real_remote_options();
  // The domain's clock is set to a time that differs from clock_, so the check shows which clock
  // the handle uses.
  options.clock = std::make_shared<FixedClock>(UtcTime(std::chrono::seconds(1234567890)));
  const api::LocalDomain domain(root_.path(), options);
  auto handle = domain.get_installed_package(kPkg);
  ASSERT_TRUE(handle && *handle);
  // A commit made through the handle, with no meta and no workflow; its timestamp comes from the
  // options' clock.
  auto committed = (*handle)->commit("stamped", std::nullopt, std::nullopt);
  ASSERT_TRUE(committed) << committed.error().message();
  EXPECT_EQ(committed->timestamp, UtcTime(std::chrono::seconds(1234567890)));
}

}  // namespace
}  // namespace zelto::flow::test

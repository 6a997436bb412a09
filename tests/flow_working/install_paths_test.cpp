// Install paths and uninstall paths against moto.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "faulty_storage.hpp"
#include "fixture.hpp"
#include "flow/install_paths.hpp"
#include "flow/uninstall_paths.hpp"
#include "uri/file_url.hpp"

namespace zelto::flow::test {
namespace {

using log::Level;
using manifest::LogicalPath;
// Log targets of the two flows. Log checks match them exactly.
constexpr std::string_view kTarget = "zelto_core::flow::install_paths";
constexpr std::string_view kUninstallPaths = "zelto_core::flow::uninstall_paths";

class InstallPathsTest : public FlowTest {
 protected:
  // Installs the seeded package and runs install_paths as the application does.
  Result<lineage::PackageLineage> install(const Seeded& seeded, const std::vector<LogicalPath>& paths) {
    // Starts from the stored lineage and from the manifest that install_package wrote. The result
    // is not stored, so each call starts afresh unless a test calls store.
    auto entry = package_lineage(seeded.uri.namespace_);
    auto manifest = installed_manifest(seeded.uri.namespace_, entry.current_hash());
    return install_paths(std::move(entry), working(seeded.uri.namespace_), seeded.uri.namespace_, manifest,
                         root_.path(), *disk_, domain_->remote(), paths);
  }
  // The object path comes from the row's hash digest. The row must exist, since the record is
  // dereferenced.
  std::filesystem::path object_of(const manifest::Table& table, const std::string& name) {
    return *paths::object_path(root_.path(), table.get_record(LogicalPath(name))->hash.digest());
  }
  // Stores a lineage as the application does after install_paths, so later calls see those paths
  // as installed.
  void store(const Namespace& ns, lineage::PackageLineage entry) {
    ASSERT_TRUE(lineage::write_package_lineage(*disk_, domain_->lineage().package(ns), std::move(entry)));
  }
};

TEST_F(InstallPathsTest, DownloadsCopiesAndRecordsThePaths) {
  auto seeded = seed(kPkg, {{"a.csv", "1,2\n"}, {"sub/b.txt", std::string(3000, 'b'), true}, {"c.txt", "sea"}});
  ASSERT_TRUE(domain_->install_package(seeded.uri));
  // Given out of manifest order, and c.txt is left out.
  auto result = install(seeded, {"sub/b.txt", "a.csv"});
  ASSERT_TRUE(result) << result.error().message();

  EXPECT_EQ(read_text(working(kPkg) / "a.csv"), "1,2\n");
  EXPECT_EQ(read_text(working(kPkg) / "sub" / "b.txt"), std::string(3000, 'b'));
  EXPECT_FALSE(std::filesystem::exists(working(kPkg) / "c.txt"));
  ASSERT_EQ(result->paths.size(), 2u);
  const auto& state = result->paths.at(LogicalPath("a.csv"));
  EXPECT_EQ(state.hash, seeded.table.get_record(LogicalPath("a.csv"))->hash);
  // The recorded timestamp is the modification time that the storage reports for the copy.
  EXPECT_EQ(state.timestamp, *disk_->modified(working(kPkg) / "a.csv"));
  EXPECT_EQ(read_text(object_of(seeded.table, "sub/b.txt")), std::string(3000, 'b'));

  // The installed manifest keeps its name; installed rows point at their objects.
  auto rewritten = installed_manifest(kPkg, seeded.uri.hash);
  // This equality holds while the place of a.csv below differs from the seeded one, so table
  // equality leaves the place aside.
  EXPECT_EQ(rewritten, seeded.table);
  const auto a = rewritten.get_record(LogicalPath("a.csv"));
  EXPECT_EQ(a->place, uri::file_url_from_path(object_of(seeded.table, "a.csv"))->to_string());
  // A row that was not installed keeps its remote place.
  EXPECT_EQ(rewritten.get_record(LogicalPath("c.txt"))->place, seeded.table.get_record(LogicalPath("c.txt"))->place);

  EXPECT_TRUE(logs_.contains(Level::Info, kTarget, "⏳ Installing 2 paths for package team/data"));
  EXPECT_TRUE(logs_.contains(Level::Debug, kTarget, "✔️ Cached object: " + object_of(seeded.table, "a.csv").string()));
  // Matched exactly, with its double space.
  EXPECT_TRUE(logs_.contains(Level::Debug, kTarget, "✔️ Added a.csv  to lineage paths "));
  EXPECT_TRUE(logs_.contains(Level::Info, kTarget, "✔️ Successfully installed 2 paths"));
}

// Every object and working copy is flushed before it takes its name; each folder that received
// files is flushed once, after its last file and before the flow hands back the lineage that
// names them; a folder that cannot be flushed fails the flow. The note of the copies is on disk,
// its name included, before the first copy is made: a crash then never leaves a copy un-noted.
TEST_F(InstallPathsTest, FlushesEachFileBeforeItsNameAndEachFolderOnce) {
  using Op = storage::Op;
  auto seeded = seed(kPkg, {{"a.csv", "1"}, {"b.csv", "22"}, {"sub/c.txt", "333"}, {"sub/d.txt", "4444"}});
  ASSERT_TRUE(domain_->install_package(seeded.uri));
  const std::vector<LogicalPath> all{"a.csv", "b.csv", "sub/c.txt", "sub/d.txt"};
  // Runs the flow against the given storage, so that its calls can be counted or made to fail.
  auto run = [&](testing::FaultyStorage& storage) {
    auto entry = package_lineage(kPkg);
    auto manifest = installed_manifest(kPkg, entry.current_hash());
    return install_paths(std::move(entry), working(kPkg), kPkg, manifest, root_.path(), storage, domain_->remote(), all);
  };

  // With no faults set, FaultyStorage only records each call in order.
  testing::FaultyStorage counted;
  auto result = run(counted);
  ASSERT_TRUE(result) << result.error().message();
  const auto calls = counted.calls();
  // The three folders that receive renamed files: the object store, the working folder and its
  // subfolder.
  const std::set<std::filesystem::path> folders{paths::objects_dir(root_.path()), working(kPkg), working(kPkg) / "sub"};
  const std::filesystem::path notes = paths::temporaries_notes_dir(root_.path());
  std::map<std::filesystem::path, std::size_t> last_rename, folder_sync;
  std::optional<std::size_t> first_copy;
  int files = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& call = calls[i];
    // The first file created under the working folder marks the first copy.
    if (call.op == Op::CreateFile && !first_copy && testing::FaultyStorage::under(working(kPkg))(call.path)) {
      first_copy = i;
    }
    // A rename into one of the folders is a file taking its final name.
    if (call.op == Op::Rename && folders.contains(call.path.parent_path())) {
      ++files;
      last_rename[call.path.parent_path()] = i;
      // Flushed and closed as its temporary, right before the rename.
      ASSERT_GE(i, 2u);
      // The predicate ties the file synced two calls earlier to the renamed file.
      EXPECT_EQ(calls[i - 2].op, Op::Sync) << call.path;
      EXPECT_TRUE(testing::FaultyStorage::file(call.path)(calls[i - 2].path)) << calls[i - 2].path;
    }
    if (call.op == Op::SyncDir) {
      // A folder flush is allowed only for the three folders and the notes folder, and only once
      // each.
      EXPECT_TRUE(folders.contains(call.path) || call.path == notes) << call.path;
      EXPECT_FALSE(folder_sync.contains(call.path)) << "flushed twice: " << call.path;
      folder_sync[call.path] = i;
    }
  }
  // 4 objects + 4 working copies = 8 renames.
  EXPECT_EQ(files, 8);  // four objects, four copies
  ASSERT_EQ(folder_sync.size(), folders.size() + 1);
  // Each folder is flushed after its last rename, so the flush covers every name in it.
  for (const auto& folder : folders) EXPECT_GT(folder_sync[folder], last_rename[folder]) << folder;
  ASSERT_TRUE(first_copy);
  ASSERT_TRUE(folder_sync.contains(notes)) << "the notes folder is not flushed";
  EXPECT_LT(folder_sync[notes], *first_copy) << "the note's name is not flushed before the first copy is made";
  // 1 note + 8 files + 1 manifest = 10 syncs.
  EXPECT_EQ(counted.count(Op::Sync), 10);  // the note of the copies, the eight files and the rewritten manifest

  testing::FaultyStorage failing;
  // Fails the first folder flush other than that of the notes folder, which must turn the whole
  // flow into an Io error.
  failing.fail_nth(Op::SyncDir, 1, [&](const std::filesystem::path& p) { return p != notes; });
  auto failed = run(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
}

TEST_F(InstallPathsTest, AnObjectInTheStoreIsNotFetchedAgain) {
  auto seeded = seed(kPkg, {{"a.csv", "1,2\n"}});
  ASSERT_TRUE(domain_->install_package(seeded.uri));
  std::filesystem::create_directories(paths::objects_dir(root_.path()));
  // Puts the right bytes under the object name before installing.
  write_text(object_of(seeded.table, "a.csv"), "1,2\n");
  moto().reset();
  ASSERT_TRUE(install(seeded, {"a.csv"}));
  // Empty after the reset, so not even a request for the object was made.
  EXPECT_TRUE(library_requests().empty());
  EXPECT_TRUE(logs_.contains(Level::Debug, kTarget,
                             "✔️ Object already in cache: " + object_of(seeded.table, "a.csv").string()));
}

TEST_F(InstallPathsTest, EmptyListAlreadyInstalledAndMissingPaths) {
  auto seeded = seed(kPkg, {{"a.csv", "1"}, {"b.csv", "2"}});
  ASSERT_TRUE(domain_->install_package(seeded.uri));
  auto none = install(seeded, {});
  ASSERT_TRUE(none);
  // An empty list hands back the stored lineage unchanged.
  EXPECT_EQ(*none, package_lineage(kPkg));
  EXPECT_TRUE(logs_.contains(Level::Info, kTarget, "No paths to install"));

  auto first = install(seeded, {"a.csv"});
  ASSERT_TRUE(first);
  // Once stored, a.csv counts as installed even after its copy is deleted below.
  store(kPkg, *first);
  std::filesystem::remove(working(kPkg) / "a.csv");
  // The whole call is refused before b.csv is copied, because a.csv is already recorded.
  auto again = install(seeded, {"b.csv", "a.csv"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Failed to install path: some paths are already installed");
  EXPECT_FALSE(std::filesystem::exists(working(kPkg) / "b.csv"));  // nothing of the call was done
  EXPECT_FALSE(std::filesystem::exists(working(kPkg) / "a.csv"));

  auto missing = install(seeded, {"b.csv", "nope.txt"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Table error: path \"nope.txt\" not found");
  // The copy of b.csv made before the lookup of nope.txt failed stays on disk. The returned
  // lineage was not stored, so only a.csv is recorded.
  EXPECT_TRUE(std::filesystem::exists(working(kPkg) / "b.csv"));  // the earlier path stays on disk
  EXPECT_EQ(package_lineage(kPkg).paths.size(), 1u);
}

TEST_F(InstallPathsTest, ADownloadThatDoesNotMatchItsRowLeavesNoObject) {
  // The row says "expected", the bucket holds something else; and a download cut half-way.
  auto seeded = seed(kPkg, {{"bad.txt", "tampered", false, "", std::string("expected")},
                            {"cut.txt", std::string(100000, 'c')}});
  ASSERT_TRUE(domain_->install_package(seeded.uri));
  auto bad = install(seeded, {"bad.txt"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::InstallPath);
  EXPECT_NE(bad.error().message().find("does not match its manifest entry"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(object_of(seeded.table, "bad.txt")));
  EXPECT_FALSE(std::filesystem::exists(working(kPkg) / "bad.txt"));

  // Drops the connection in the middle of the body, once, for the GET of that key.
  moto().add_fault({{"action", "drop_mid_body"}, {"method", "GET"}, {"key", "team/data/cut.txt"}, {"times", 1}});
  auto cut = install(seeded, {"cut.txt"});
  ASSERT_FALSE(cut);
  EXPECT_FALSE(std::filesystem::exists(object_of(seeded.table, "cut.txt")));
  // Neither the refused object nor a partial temporary stays behind.
  EXPECT_TRUE(std::filesystem::is_empty(paths::objects_dir(root_.path())));  // no temporary file left
  // A later run downloads it whole.
  ASSERT_TRUE(install(seeded, {"cut.txt"}));
  EXPECT_EQ(read_text(working(kPkg) / "cut.txt"), std::string(100000, 'c'));
}

// A manifest written by another client may name any text as a logical path.
TEST_F(InstallPathsTest, UnsafeLogicalPathsInstallNothingAndFailClearly) {
  // A parent escape, an absolute path, a dot component, an empty component, and an escape after a
  // descent.
  for (const std::string& name : {std::string("../outside"), std::string("/etc/x"), std::string("a/./b"),
                                 std::string("a//b"), std::string("sub/../../outside")}) {
    SCOPED_TRACE(name);
    // A namespace derived from each name, so every round installs a fresh package.
    const Namespace ns{"unsafe", "p" + std::to_string(std::hash<std::string>{}(name) % 100000)};
    auto seeded = seed(ns, {{"ok.txt", "fine"}, {name, "evil", false, ns.to_string() + "/evil"}});
    ASSERT_TRUE(domain_->install_package(seeded.uri));
    // Trees of the data root and of the home folder are taken before the call, to prove it wrote
    // nothing.
    const auto before = TempDirTree(root_.path());
    const auto home_before = TempDirTree(home_.path());
    auto entry = package_lineage(ns);
    auto manifest = installed_manifest(ns, entry.current_hash());
    // ok.txt is listed first and is still not installed, so the paths are checked before any work
    // starts.
    auto result = install_paths(entry, working(ns), ns, manifest, root_.path(), *disk_, domain_->remote(),
                                {LogicalPath("ok.txt"), LogicalPath(name)});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::InstallPath);
    EXPECT_NE(result.error().message().find("unsafe logical path"), std::string::npos) << result.error().message();
    EXPECT_EQ(TempDirTree(root_.path()), before);  // no object, no manifest rewritten
    EXPECT_EQ(TempDirTree(home_.path()), home_before);
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "unsafe" / "outside"));
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "outside"));
  }
}

TEST_F(InstallPathsTest, ALinkedFolderCannotCarryACopyOutOfTheWorkingFolder) {
  auto seeded = seed(kPkg, {{"sub/x.txt", "x"}});
  ASSERT_TRUE(domain_->install_package(seeded.uri));
  TempDir elsewhere;
  // The sub folder becomes a link, so copying sub/x.txt would land in elsewhere.
  std::filesystem::create_directory_symlink(elsewhere.path(), working(kPkg) / "sub");
  auto result = install(seeded, {"sub/x.txt"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::InstallPath);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

// Reuses the install helpers to set up installed paths.
class UninstallPathsTest : public InstallPathsTest {};

TEST_F(UninstallPathsTest, RemovesFilesAndEntriesAndToleratesMissingFiles) {
  auto seeded = seed(kPkg, {{"a.csv", "1"}, {"sub/b.csv", "2"}, {"c.csv", "3"}});
  ASSERT_TRUE(domain_->install_package(seeded.uri));
  auto installed = install(seeded, {"a.csv", "sub/b.csv", "c.csv"});
  ASSERT_TRUE(installed);
  // c.csv is missing when uninstalled: its removal is logged as an error, the call still succeeds
  // and the entry is dropped.
  std::filesystem::remove(working(kPkg) / "c.csv");  // the user deleted it already
  logs_.clear();
  auto result = uninstall_paths(*installed, working(kPkg), {"sub/b.csv", "c.csv"}, *disk_);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->paths.size(), 1u);
  EXPECT_TRUE(result->paths.contains(LogicalPath("a.csv")));
  EXPECT_FALSE(std::filesystem::exists(working(kPkg) / "sub" / "b.csv"));
  // Uninstalling removes files only, never their folders or the store's objects.
  EXPECT_TRUE(std::filesystem::is_directory(working(kPkg) / "sub"));  // empty folders stay
  EXPECT_TRUE(std::filesystem::exists(object_of(seeded.table, "sub/b.csv")));
  const auto messages = logs_.messages(kUninstallPaths);
  EXPECT_EQ(messages.front(), "⏳ Uninstalling 2 paths");
  EXPECT_EQ(messages.back(), "✔️ Successfully uninstalled 2 paths");
  bool logged = false;
  for (const auto& r : logs_.records()) {
    // The failed removal of c.csv is logged at Error level with an IO error message.
    logged |= r.level == Level::Error && r.target == kUninstallPaths && r.message.starts_with("❌ Failed to remove: IO error: ");
  }
  EXPECT_TRUE(logged);
}

TEST_F(UninstallPathsTest, RefusalsLeaveTheFiles) {
  auto seeded = seed(kPkg, {{"a.csv", "1"}});
  ASSERT_TRUE(domain_->install_package(seeded.uri));
  // A file in the working folder that the lineage does not name.
  write_text(working(kPkg) / "untracked.txt", "u");
  auto installed = install(seeded, {"a.csv"});
  ASSERT_TRUE(installed);

  auto untracked = uninstall_paths(*installed, working(kPkg), {"untracked.txt"}, *disk_);
  ASSERT_FALSE(untracked);
  EXPECT_EQ(untracked.error().message(), "Uninstall error: path untracked.txt not found. Cannot uninstall.");
  EXPECT_TRUE(std::filesystem::exists(working(kPkg) / "untracked.txt"));

  // Naming the same path twice is refused.
  auto twice = uninstall_paths(*installed, working(kPkg), {"a.csv", "a.csv"}, *disk_);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), ErrorKind::Uninstall);

  write_text(home_.path() / "team" / "outside.txt", "keep");
  auto lineage = *installed;
  // A lineage entry with a parent escape is added by hand, reusing an existing state.
  lineage.paths.emplace(LogicalPath("../outside.txt"), lineage.paths.begin()->second);
  auto unsafe = uninstall_paths(lineage, working(kPkg), {"../outside.txt"}, *disk_);
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().kind(), ErrorKind::Uninstall);
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "team" / "outside.txt"));

  // An empty list returns the lineage unchanged.
  auto empty = uninstall_paths(*installed, working(kPkg), {}, *disk_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, *installed);
}

}  // namespace
}  // namespace zelto::flow::test

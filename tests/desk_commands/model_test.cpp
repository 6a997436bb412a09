// The model's own rules that need no bucket: what an installation chooses to install, the
// proposed home folder, and the look-up's lock.
#include "core/debug.hpp"
#include "fixture.hpp"

namespace zelto::desk::test {
namespace {

using model::InstallPaths;
using Paths = std::vector<fs::path>;

// The table covers each branch. A URI path always wins as FromUri, and an explicit list given with
// it, even an empty one, is dropped with an error log, while an absent list is not. Without a URI
// path, an absent or empty list gives nothing, one entry gives Single and more give Multiple,
// keeping the list's order.
TEST(ResolveInstallPathsTest, TheUriPathWinsThenTheListDecides) {
  auto with_path = *uri::S3PackageUri::parse("zelto+s3://b#package=a/b&path=x.csv");
  auto without = *uri::S3PackageUri::parse("zelto+s3://b#package=a/b");
  testing::LogCapture logs;
  // The row holds a reference to the URIs above, which outlive the table.
  struct Row {
    const uri::S3PackageUri& uri;
    std::optional<Paths> list;
    std::optional<InstallPaths> expected;
    bool warns;
  };
  const std::vector<Row> table = {
      {without, std::nullopt, std::nullopt, false},
      {without, Paths{}, std::nullopt, false},
      {without, Paths{"a"}, InstallPaths{InstallPaths::Kind::Single, {"a"}}, false},
      {without, Paths{"b", "a"}, InstallPaths{InstallPaths::Kind::Multiple, {"b", "a"}}, false},
      {with_path, std::nullopt, InstallPaths{InstallPaths::Kind::FromUri, {"x.csv"}}, false},
      {with_path, Paths{}, InstallPaths{InstallPaths::Kind::FromUri, {"x.csv"}}, true},
      {with_path, Paths{"a", "b"}, InstallPaths{InstallPaths::Kind::FromUri, {"x.csv"}}, true},
  };
  for (const auto& row : table) {
    // Cleared for each row, so a message left by an earlier row cannot count toward this row's
    // warns.
    logs.clear();
    EXPECT_EQ(model::resolve_install_paths(row.uri, row.list), row.expected);
    EXPECT_EQ(logs.contains(Level::Error, kModel, "Both URI path and explicit paths provided. Using only URI path."),
              row.warns);
  }
}

class ModelTest : public CommandTest {};

TEST_F(ModelTest, TheProposedHomeIsInTheProfileAndIsNotCreated) {
  AppHandle app{&h.desktop, &h.opener};
  // Only a proposal: the profile folder joined with "Zeltodesk", and that folder is not created.
  EXPECT_EQ(model::default_home_dir(app), h.profile / "Zeltodesk");
  EXPECT_FALSE(fs::exists(h.profile / "Zeltodesk"));
  // Without a profile folder, the proposal fails as a Shell error.
  h.desktop.profile = std::nullopt;
  auto failed = model::default_home_dir(app);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AppErrorKind::Shell);
  EXPECT_EQ(failed.error().payload(), "unknown path");
}

// Asking for the model lock while holding a package lock could deadlock; the check holds in every
// build, and a package lock given back frees the thread again.
using ModelDeathTest = ModelTest;
TEST_F(ModelDeathTest, TheModelLockIsNeverAskedForUnderAPackageLock) {
  // The threadsafe style re-runs the test binary in the child, which is safer when the fixture may
  // have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Namespace ns{"a", "b"};
  EXPECT_DEATH(
      {
        auto package = h.model->lock_package(ns);
        auto model = h.model->lock();
      },
      "lock order broken: the model lock was asked for while holding 1 package lock");
  { auto package = h.model->lock_package(ns); }
  auto model = h.model->lock();
  EXPECT_EQ(model::PackageLocks::held_by_this_thread(), 0);
}

TEST_F(ModelTest, TheLookUpReportsAMissingLineageAndLeavesTheLockFree) {
  EXPECT_TRUE(logs.contains(Level::Debug, kModel, "Root directory is " + debug_quote(h.root.string())));
  // The look-up runs twice, so a failed look-up that left the lock held would block the second
  // call.
  for (int i = 0; i < 2; ++i) {
    auto r = h.model->get_installed_package(Namespace{"a", "b"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Zelto error: Domain lineage missing, including missing Home directory");
  }
  // Once a home is set, a package that is not installed is a success holding no handle, while
  // get_package_dir reports the same absence as an error.
  set_home();
  auto none = h.model->get_installed_package(Namespace{"a", "b"});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto dir = h.model->get_package_dir(Namespace{"a", "b"});
  EXPECT_EQ(dir.error().text(), "Zelto error: The given package is not installed: a/b");
  // An empty list installs nothing and touches nothing.
  add_package(Namespace{"a", "b"});
  auto handle = h.model->get_installed_package(Namespace{"a", "b"});
  // The snapshots of the folder tree and the lineage are taken before the call, so any write would
  // show as a difference.
  const auto before = tree();
  const std::string lineage = h.data_json();
  EXPECT_TRUE(h.model->install_paths(**handle, {}));
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(h.data_json(), lineage);
}

}  // namespace
}  // namespace zelto::desk::test

// Commands on one package that run at once: each is answered, and the package lock keeps one
// command's lineage write from undoing another's. The interleavings are forced: one command is
// held inside its flow at a storage step while the other starts and is seen waiting for the lock.
#include <set>
#include <thread>

#include "fixture.hpp"

namespace zelto::desk::test {
namespace {

using Op = storage::Op;
constexpr auto kLockWait = std::chrono::seconds(60);

class ConcurrencyTest : public DeskS3Test {
 protected:
  void SetUp() override {
    DeskS3Test::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;  // no server: the reason is already reported
    hash = seed({{"a.txt", "one"}});
    ASSERT_TRUE(install(hash, json::array({"a.txt"})).ok);
  }
  // The rename that puts the push's new manifest in place, after its lineage read.
  static bool push_manifest_rename(Op op, const fs::path& p) {
    return op == Op::Rename && p.string().find("/.zelto/packages/") != std::string::npos;
  }
  std::string ns_args() const { return json{{"namespace", ns.to_string()}}.dump(); }
  std::string hash;
};

TEST_F(ConcurrencyTest, TwoPushesAtOnceAreBothAnswered) {
  testing::write_text(working() / "a.txt", "changed");
  ASSERT_TRUE(commit("c").ok);
  testing::Inbox first, second;
  ASSERT_TRUE(h.start("package_push", ns_args(), first));
  ASSERT_TRUE(h.start("package_push", ns_args(), second));
  auto a = first.wait(), b = second.wait();
  ASSERT_TRUE(a && b);
  std::multiset<std::string> texts{testing::reply_of(*a).text, testing::reply_of(*b).text};
  EXPECT_EQ(texts, (std::multiset<std::string>{
                       success_fragment("Package pushed successfully, team/data"),
                       error_fragment("Failed to push package: Zelto error: Push error: No commits to push")}));
  EXPECT_EQ(first.count() + second.count(), 2u);
}

TEST_F(ConcurrencyTest, ACommitMadeDuringAPushIsKept) {
  testing::write_text(working() / "a.txt", "changed");
  ASSERT_TRUE(commit("pushed one").ok);
  hold_at(push_manifest_rename);
  watch_lock(ns.to_string());
  testing::Inbox push, second_commit;
  ASSERT_TRUE(h.start("package_push", ns_args(), push));
  ASSERT_TRUE(held.wait(kLockWait));
  testing::write_text(working() / "a.txt", "changed again");
  ASSERT_TRUE(h.start("package_commit",
                      json{{"namespace", ns.to_string()}, {"message", "during the push"}, {"metadata", ""}}.dump(),
                      second_commit));
  ASSERT_TRUE(contended.wait(kLockWait)) << "the commit did not wait for the push";
  release.open();
  auto p = push.wait(), c = second_commit.wait();
  ASSERT_TRUE(p && c);
  EXPECT_EQ(testing::reply_of(*p).text, success_fragment("Package pushed successfully, team/data"));
  EXPECT_EQ(testing::reply_of(*c).text, success_fragment("Successfully committed team/data"));
  // Both updates stand: the pushed revision as remote and latest, the new commit on top of it.
  const json e = entry();
  EXPECT_EQ(latest(), e["remote"]["hash"].get<std::string>());
  ASSERT_TRUE(e["commit"].is_object()) << e.dump();
  EXPECT_NE(e["commit"]["hash"], e["remote"]["hash"]);
}

TEST_F(ConcurrencyTest, AnUninstallDuringAPushIsNotUndone) {
  testing::write_text(working() / "a.txt", "changed");
  ASSERT_TRUE(commit("c").ok);
  hold_at(push_manifest_rename);
  watch_lock(ns.to_string());
  testing::Inbox push, uninstall;
  ASSERT_TRUE(h.start("package_push", ns_args(), push));
  ASSERT_TRUE(held.wait(kLockWait));
  ASSERT_TRUE(h.start("package_uninstall", ns_args(), uninstall));
  ASSERT_TRUE(contended.wait(kLockWait)) << "the uninstall did not wait for the push";
  release.open();
  auto p = push.wait(), u = uninstall.wait();
  ASSERT_TRUE(p && u);
  EXPECT_EQ(testing::reply_of(*p).text, success_fragment("Package pushed successfully, team/data"));
  EXPECT_EQ(testing::reply_of(*u).text, success_fragment("Package uninstalled successfully, team/data"));
  EXPECT_TRUE(data_json()["packages"].empty()) << h.data_json();
  EXPECT_FALSE(fs::exists(working()));
}

TEST_F(ConcurrencyTest, AnUninstallDuringAStatusRunIsNotUndone) {
  auto handle = h.model->get_installed_package(ns);
  ASSERT_TRUE(handle && *handle);
  const fs::path file = working() / "a.txt";
  hold_at([file](Op op, const fs::path& p) { return op == Op::OpenFile && p == file; });
  watch_lock(ns.to_string());
  AppResult<flow::InstalledPackageStatus> status = app_fail(AppError::test("not run"));
  std::jthread run([&] { status = h.model->get_package_status(**handle); });
  struct OpenOnExit {
    testing::Latch& latch;
    ~OpenOnExit() { latch.open(); }
  } open_on_exit{release};  // before `run` joins, also when an assertion ends the test
  ASSERT_TRUE(held.wait(kLockWait));
  testing::Inbox uninstall;
  ASSERT_TRUE(h.start("package_uninstall", ns_args(), uninstall));
  ASSERT_TRUE(contended.wait(kLockWait)) << "the uninstall did not wait for the status run";
  release.open();
  run.join();
  EXPECT_TRUE(status) << status.error().text();
  auto u = uninstall.wait();
  ASSERT_TRUE(u);
  EXPECT_EQ(testing::reply_of(*u).text, success_fragment("Package uninstalled successfully, team/data"));
  EXPECT_TRUE(data_json()["packages"].empty()) << h.data_json();
}

// A command whose look-up came before an uninstall, and whose package lock came after it, finds the
// package gone before it touches the disk: neither the working folder nor the installed manifests'
// folder is made anew. The command is held where it starts to wait for the package lock (which the
// test holds), and the uninstall runs to its end meanwhile.
TEST_F(ConcurrencyTest, ACommandWithAHandleFromBeforeAnUninstallMakesNoFolders) {
  const std::string gone = "Zelto error: The given package is not installed: team/data";
  const json on_ns = {{"namespace", ns.to_string()}};
  struct Case {
    std::string command;
    json args;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"package_push", on_ns, "Failed to push package: " + gone},
      {"package_pull", on_ns, "Failed to pull package: " + gone},
      {"reset_local", on_ns, "Failed to reset: " + gone},
      {"package_commit", {{"namespace", ns.to_string()}, {"message", "m"}, {"metadata", ""}}, "Failed to commit: " + gone},
      {"package_install_paths", {{"uri", uri(hash)}, {"paths", {"a.txt"}}},
       "Failed to install paths. Uri: " + uri::S3PackageUri::parse(uri(hash))->debug() +
           ", paths: [\"a.txt\"], Error: " + gone},
  };
  // The reply's fragment writes the debug form's quotes as character references.
  const auto in_fragment = [](std::string text) {
    for (auto at = text.find('"'); at != std::string::npos; at = text.find('"', at)) text.replace(at, 1, "&#34;");
    return text;
  };
  const fs::path installed = h.root / ".zelto/installed/team/data";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    if (data_json()["packages"].empty()) {
      ASSERT_TRUE(install(hash, json::array({"a.txt"})).ok);
    }
    auto waiting = std::make_shared<testing::Latch>(), uninstalled = std::make_shared<testing::Latch>();
    h.model->set_lock_observer([this, waiting, uninstalled](const std::string& lock) {
      if (lock != ns.to_string() || waiting->is_open()) return;
      waiting->open();
      uninstalled->wait(kLockWait);
    });
    struct OpenOnExit {
      testing::Latch& latch;
      ~OpenOnExit() { latch.open(); }
    } open_on_exit{*uninstalled};
    testing::Inbox command;
    {
      auto guard = h.model->lock_package(ns);
      ASSERT_TRUE(h.start(c.command, c.args.dump(), command));
      ASSERT_TRUE(waiting->wait(kLockWait)) << "the command did not wait for the package lock";
    }
    EXPECT_EQ(on_package("package_uninstall").text, success_fragment("Package uninstalled successfully, team/data"));
    ASSERT_FALSE(fs::exists(working()));
    uninstalled->open();
    auto answer = command.wait();
    ASSERT_TRUE(answer);
    EXPECT_EQ(testing::reply_of(*answer).text, error_fragment(in_fragment(c.failure)));
    EXPECT_FALSE(fs::exists(working()));
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_TRUE(data_json()["packages"].empty()) << h.data_json();
  }
}

// The model lock: a command that starts with a look-up waits while an uninstall holds it, and a
// command on another package is not held by a package lock.
TEST_F(ConcurrencyTest, ALookUpWaitsForTheModelLockOfAnUninstall) {
  const fs::path installed = h.root / ".zelto/installed/team/data";
  hold_at([installed](Op op, const fs::path& p) { return op == Op::RemoveDirAll && p == installed; });
  watch_lock("model");
  testing::Inbox uninstall, other;
  ASSERT_TRUE(h.start("package_uninstall", ns_args(), uninstall));
  ASSERT_TRUE(held.wait(kLockWait));
  ASSERT_TRUE(h.start("certify_latest", json{{"namespace", "team/other"}}.dump(), other));
  ASSERT_TRUE(contended.wait(kLockWait));
  EXPECT_FALSE(other.wait(std::chrono::milliseconds(100)));
  release.open();
  ASSERT_TRUE(uninstall.wait());
  auto o = other.wait();
  ASSERT_TRUE(o);
  EXPECT_EQ(testing::reply_of(*o).text,
            error_fragment("Failed to certify latest: Zelto error: The given package is not installed: team/other"));
}

}  // namespace
}  // namespace zelto::desk::test

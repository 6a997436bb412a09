// What a flow killed while it saves data.json or builds a manifest leaves in the data root's own
// folders: the temporary file beside data.json, or the build's folder with its manifest.pq. The next
// opening of the packages takes it, while another window's COMMIT, held at the same step meanwhile,
// keeps what it is writing and ends as if nobody had looked.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "faulty_storage.hpp"
#include "fixture.hpp"

namespace zelto::desk::pages::test {
namespace {

using zelto::testing::CommandHarness;
using zelto::testing::FaultyStorage;
using StepPick = std::function<bool(const fs::path& root, storage::Op, const fs::path&)>;

bool is_data_json_rename(const fs::path& root, storage::Op op, const fs::path& p) {
  return op == storage::Op::Rename && p == paths::lineage_file(root);
}
bool is_build_write(const fs::path& root, storage::Op op, const fs::path& p) {
  return op == storage::Op::Write && p.filename() == "manifest.pq" && p.parent_path().parent_path() == root;
}
// The built manifest moved into the installed manifests: the whole file is written by then.
bool is_manifest_rename(const fs::path& root, storage::Op op, const fs::path& p) {
  return op == storage::Op::Rename && FaultyStorage::under(root / ".zelto" / "installed")(p);
}

struct LeftoverCase {
  std::string name;
  StepPick killed_at;  // where the first COMMIT is killed
  StepPick held_at;    // where the other window's COMMIT is held
  // What the killed one leaves, by full path; checked to be there before the opening.
  std::function<std::vector<std::string>(const fs::path& root)> left;
  // The opening that the first window makes while the other is held: a page load, or only the
  // look-up of the package where the held window holds data.json's lock (a page load would write
  // data.json's latest hash, and so wait for it).
  bool page_load;
};
void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

class LeftoversTest : public PagesTest, public ::testing::WithParamInterface<LeftoverCase> {
 protected:
  json commit_args() const { return {{"namespace", ns_.to_string()}, {"message", "mine"}, {"metadata", ""}}; }
  static bool succeeded(const Reply& r) { return r.ok && r.text.find("js-success") != std::string::npos; }

  Namespace ns_ = ns_of("team/leftovers");
};

TEST_P(LeftoversTest, TheNextOpeningTakesWhatAKilledFlowLeftAndNotWhatAnotherWindowWrites) {
  const LeftoverCase& c = GetParam();
  set_home();
  const std::string bucket = make_bucket();
  const std::string first = seed(bucket, ns_, {{"a.txt", "a one"}, {"b.txt", "b one"}});
  install(package_uri(bucket, ns_, first), {"a.txt", "b.txt"});
  if (HasFatalFailure()) return;
  testing::write_text(working(ns_) / "a.txt", "a mine");

  // Killed right at its step.
  auto dying = std::make_shared<FaultyStorage>();
  std::atomic<bool> killed{false};
  dying->on_call([&, raw = dying.get()](storage::Op op, const fs::path& p) {
    if (!killed && c.killed_at(root, op, p) && !killed.exchange(true)) raw->die_at_change(1);
  });
  {
    CommandHarness run(CommandHarness::At{h.base}, dying);
    EXPECT_FALSE(succeeded(run.call("package_commit", commit_args().dump())));
  }
  ASSERT_TRUE(dying->dead()) << "the commit was not stopped at its step";
  const std::vector<std::string> dead = c.left(root);
  ASSERT_FALSE(dead.empty()) << "the killed commit left nothing to take";
  for (const auto& path : dead) {
    // A build's folder holds the whole manifest by then.
    if (fs::is_directory(path)) {
      EXPECT_GT(fs::file_size(fs::path(path) / "manifest.pq"), 0u) << path;
    }
  }

  // Another window's COMMIT, held at the same step.
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false, released = false;
  auto held = std::make_shared<FaultyStorage>();
  std::atomic<bool> once{false};
  held->on_call([&](storage::Op op, const fs::path& p) {
    if (once || !c.held_at(root, op, p) || once.exchange(true)) return;
    std::unique_lock lock(mutex);
    reached = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
  });
  auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  };
  CommandHarness other(CommandHarness::At{h.base}, held);
  testing::Inbox inbox;
  ASSERT_TRUE(other.start("package_commit", commit_args().dump(), inbox));
  {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return reached; })) {
      lock.unlock();
      release();
      FAIL() << "the other window's commit never reached its step";
    }
  }
  const std::vector<std::string> live = c.left(root);
  std::vector<std::string> live_only;
  for (const auto& path : live) {
    if (std::find(dead.begin(), dead.end(), path) == dead.end()) live_only.push_back(path);
  }
  EXPECT_EQ(live_only.size(), 1u) << "the held commit's own file or folder is not there";

  // The first window opens the packages meanwhile.
  if (c.page_load) {
    EXPECT_TRUE(load(page_location("installed-packages-list.html")).ok);
  } else {
    auto found = model.get_installed_package(ns_);
    EXPECT_TRUE(found && *found) << (found ? "not installed" : found.error().text());
  }
  for (const auto& path : dead) EXPECT_FALSE(fs::exists(path)) << "the killed commit's " << path << " is left";
  for (const auto& path : live_only) EXPECT_TRUE(fs::exists(path)) << "the held commit's " << path << " was taken";

  release();
  auto answer = inbox.wait();
  ASSERT_TRUE(answer) << "the held commit did not end";
  const Reply committed = testing::reply_of(*answer);
  EXPECT_TRUE(succeeded(committed)) << committed.text;
  EXPECT_TRUE(lineage_of(ns_).commit.has_value());
  EXPECT_EQ(temporaries_beside_data_json(root), std::vector<std::string>{});
  EXPECT_EQ(build_folders_in(root), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LeftoversTest,
    ::testing::Values(LeftoverCase{"data_json_save", is_data_json_rename, is_data_json_rename, temporaries_beside_data_json, false},
                      LeftoverCase{"manifest_build", is_manifest_rename, is_build_write, build_folders_in, true}),
    [](const ::testing::TestParamInfo<LeftoverCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zelto::desk::pages::test

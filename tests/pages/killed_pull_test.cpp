// PULL killed for real. A child process (this test program, run again) runs the pull as the page
// asks for it on the same folders and holds still at a chosen point: in the middle of copying a
// file beside its working file, or at a log line of the flow. While it lives, its temporary copy is
// its own: a sweep leaves it. Then SIGKILL, as a crash, a logout or a power cut would end it. A
// pull killed before its swap began left the working files as they were: the package page still
// offers PULL (and opening the package removes the dead child's noted copy), and PULL then succeeds. One
// killed once its swap began is finished when the package page opens it. Either way no temporary
// file is left behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include <spdlog/sinks/base_sink.h>

#include "faulty_storage.hpp"
#include "fixture.hpp"
#include "peer_process.hpp"

namespace zelto::desk::pages::test {
namespace {

using zelto::testing::CommandHarness;
using zelto::testing::FaultyStorage;

constexpr const char* kChildSpec = "ZELTO_KILLED_CHILD";
// Copied into the working folder in two writes (its hash's 8 MiB part, then the rest), so a child
// held at the second is killed with a partial copy on disk.
constexpr std::size_t kBigFile = 9 * 1024 * 1024;

// Tells the parent where the child stands, then holds the calling thread until the end.
[[noreturn]] void hold_here(const std::string& where) {
  const std::string line = "STOPPED " + where + "\n";
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
  for (;;) ::pause();
}

// Holds the first event whose message starts with `prefix`.
class HoldingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit HoldingSink(std::string prefix) : prefix_(std::move(prefix)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (text.starts_with(prefix_)) hold_here(std::string(text));
  }
  void flush_() override {}

 private:
  std::string prefix_;
};

// The child's side: only run by the test below, with the spec in the environment.
TEST(KilledChild, DISABLED_RunsTheCommandUntilItIsKilled) {
  const char* text = std::getenv(kChildSpec);
  ASSERT_NE(text, nullptr);
  const json spec = json::parse(text);
  auto storage = std::make_shared<FaultyStorage>();
  if (spec.contains("hold_at_write")) {
    // The nth write into the temporary copy of the named working file.
    const std::string prefix = "." + spec["hold_at_write"].get<std::string>() + ".";
    const int nth = spec["nth"].get<int>();
    auto seen = std::make_shared<std::atomic<int>>(0);
    storage->on_call([prefix, nth, seen](storage::Op op, const fs::path& p) {
      const std::string name = p.filename().string();
      if (op == storage::Op::Write && storage::is_temporary_name(name) && name.starts_with(prefix) && ++*seen == nth) {
        hold_here(p.string());
      }
    });
  }
  std::shared_ptr<HoldingSink> sink;
  if (spec.contains("hold_at_log")) {
    sink = std::make_shared<HoldingSink>(spec["hold_at_log"].get<std::string>());
    log::add_sink(sink);
  }
  CommandHarness h(CommandHarness::At{spec["folder"].get<std::string>()}, storage);
  auto r = h.call(spec["command"].get<std::string>(), json{{"namespace", spec["namespace"]}}.dump());
  // Not to be reached: the parent reads this in its output when the child was never held.
  std::fprintf(stderr, "the child finished the command unheld: %s\n", r.text.c_str());
}

class KilledPullTest : public PagesTest {
 protected:
  static std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
  }
  std::map<std::string, std::string> changes_on_page(const Namespace& ns) {
    HtmlDoc doc(page(package_location("installed-package.html", ns)));
    std::map<std::string, std::string> out;
    for (const auto& e : entries_of(doc.root())) {
      if (e.state != "pristine" && e.state != "remote") out[e.name] = e.state;
    }
    const auto description = doc.root().first("h2", "description");
    out["(status)"] = description ? description->text() : "up to date";
    return out;
  }
};

TEST_F(KilledPullTest, AKilledPullLeavesNothingTakenForTheUsersWorkAndTheNextPullFinishesIt) {
  set_home();
  struct Case {
    std::string name;
    json hold;  // where the child holds still before it is killed
    bool swapping;  // the child had begun to swap the working files
  };
  const std::vector<Case> cases = {
      {"copy", {{"hold_at_write", "a.bin"}, {"nth", 2}}, false},  // a.bin half copied beside its working file
      {"log", {{"hold_at_log", "⏳ Reinstalling"}}, true},        // the swap recorded, no working file moved yet
  };
  const fs::path self = fs::read_symlink("/proc/self/exe");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Namespace ns = ns_of("team/killed-" + c.name);
    const std::string bucket = make_bucket();
    const Files ours = {{"a.bin", random_bytes(kBigFile, 1)}, {"b.txt", "b one " + c.name}};
    const std::string first = seed(bucket, ns, ours);
    page(deep_link(package_uri(bucket, ns, first, "b.txt")));
    ASSERT_TRUE(call("package_install_paths", {{"uri", package_uri(bucket, ns, first).to_string()}, {"paths", {"a.bin"}}}).ok);
    const Files theirs = {{"a.bin", random_bytes(kBigFile, 2)}, {"b.txt", "b two " + c.name}};
    const std::string second = seed(bucket, ns, theirs, true, "theirs");
    const auto behind = changes_on_page(ns);  // REFRESH
    ASSERT_EQ(behind, (std::map<std::string, std::string>{{"(status)", "Your commits are behind the remote"}}));

    json spec = c.hold;
    spec["folder"] = h.base.string();
    spec["namespace"] = ns.to_string();
    spec["command"] = "package_pull";
    zelto::testing::PeerProcess::Options options;
    options.argv = {self.string(), "--gtest_filter=KilledChild.*", "--gtest_also_run_disabled_tests"};
    options.env = {{kChildSpec, spec.dump()}};
    options.ready_prefix = "STOPPED ";
    options.ready_timeout = std::chrono::milliseconds(60'000);
    std::string error;
    auto child = zelto::testing::PeerProcess::start(options, &error);
    ASSERT_TRUE(child) << error;
    const std::string where = child->ready_text();

    if (c.name == "copy") {
      // The child's temporary copy, one write of the copy in: its own while it lives.
      ASSERT_TRUE(fs::exists(where)) << where;
      EXPECT_EQ(fs::path(where).parent_path(), working(ns));
      EXPECT_GT(fs::file_size(where), 0u);
      EXPECT_LT(fs::file_size(where), theirs.at("a.bin").size());
      auto swept = storage.remove_stale_temporaries(working(ns));
      ASSERT_TRUE(swept);
      EXPECT_EQ(*swept, 0u);
      EXPECT_TRUE(fs::exists(where));
    }
    ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
    child->stop();

    const auto up_to_date = std::map<std::string, std::string>{{"(status)", "up to date"}};
    if (c.swapping) {
      // The program started again: opening the package finishes the pull.
      EXPECT_EQ(changes_on_page(ns), up_to_date);
    } else {
      // The program started again: nothing was swapped, PULL is still offered.
      EXPECT_EQ(changes_on_page(ns), behind);
      if (c.name == "copy") {
        EXPECT_FALSE(fs::exists(where)) << "opening the package removes what the killed child noted";
      }
      Reply pulled = call("package_pull", {{"namespace", ns.to_string()}});
      ASSERT_NE(pulled.text.find("js-success"), std::string::npos) << pulled.text;
    }
    Files now;
    for (const auto& [name, content] : theirs) now[name] = testing::read_text(working(ns) / name);
    EXPECT_TRUE(now == theirs) << "the working files are not the pulled revision's";
    EXPECT_EQ(temporaries_in(working(ns)), std::vector<std::string>{});
    EXPECT_EQ(changes_on_page(ns), up_to_date);
    EXPECT_EQ(lineage_of(ns).remote.hash, second);
  }
}

}  // namespace
}  // namespace zelto::desk::pages::test

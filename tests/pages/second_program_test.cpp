// Two programs on one data root: a second process (this test program run again, with a harness of
// its own, so it shares nothing with this one but the files) opens a page whose flow waits on the
// server: an install from a deep link while the server holds back the manifest, or the finishing of
// a stopped pull whose staged copy is gone while the server holds back its content. Meanwhile this
// program's pages, which write data.json as they load, answer: no flow keeps data.json's lock across
// a request.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "faulty_storage.hpp"
#include "fixture.hpp"
#include "peer_process.hpp"

namespace zelto::desk::pages::test {
namespace {

using zelto::testing::CommandHarness;

// The environment variable that gives the other program what to do.
constexpr const char* kOtherProgramSpec = "ZELTO_OTHER_PROGRAM";

class SecondProgramTest : public PagesTest {
 protected:
  // The GETs of `key` in `bucket` that moto has seen.
  std::size_t gets_of(const std::string& bucket, const std::string& key) {
    std::size_t n = 0;
    for (const auto& r : moto().requests()) {
      n += r.value("method", "") == "GET" && r.value("bucket", "") == bucket && r.value("key", "") == key ? 1 : 0;
    }
    return n;
  }
  bool lists(const Namespace& ns) {
    return json::parse(h.data_json())["packages"].contains(ns.to_string());
  }
  static std::vector<std::string> listed(const std::string& html) {
    std::vector<std::string> out;
    HtmlDoc doc(html);
    for (const auto& item : doc.root().all("li", "zel-installed-package-item")) {
      out.push_back(item.first("span", "item-primary")->text());
    }
    return out;
  }

  // The other program, loading `location` on this data root, held at its GET of `key` in `bucket`,
  // which moto delays by a few seconds. Gives once moto has that GET (or the program ended); the
  // test fails when it never came.
  void start_other_held_at(const std::string& location, const std::string& bucket, const std::string& key) {
    moto().add_fault({{"method", "GET"}, {"bucket", bucket}, {"key", key}, {"action", "delay"}, {"seconds", 3},
                      {"times", 1}});
    zelto::testing::PeerProcess::Options options;
    options.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=OtherProgram.*",
                    "--gtest_also_run_disabled_tests"};
    options.env = {{kOtherProgramSpec,
                    json({{"folder", h.base.string()}, {"location", location}, {"reply", reply_file.string()}}).dump()}};
    std::string error;
    child = zelto::testing::PeerProcess::start(options, &error);
    ASSERT_TRUE(child) << error;
    while (gets_of(bucket, key) == 0 && !fs::exists(reply_file) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(gets_of(bucket, key), 0u) << "the other program never asked for " << key << ": " << reply();
  }
  // The other program's answer, once it has one, or "" at the time limit.
  std::string other_reply() {
    while (!fs::exists(reply_file) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return reply();
  }
  bool other_answered() const { return fs::exists(reply_file); }

 private:
  std::string reply() const { return fs::exists(reply_file) ? testing::read_text(reply_file) : std::string(); }

  const fs::path reply_file = h.base / "other-program-reply.txt";
  const std::chrono::steady_clock::time_point limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::unique_ptr<zelto::testing::PeerProcess> child;
};

// The other program's side: only run by the tests below, with the spec in the environment. It loads
// the page, as a click on a link or a button does, and leaves the answer in the reply file.
TEST(OtherProgram, DISABLED_OpensThePage) {
  const char* text = std::getenv(kOtherProgramSpec);
  ASSERT_NE(text, nullptr);
  const json spec = json::parse(text);
  std::printf("READY started\n");
  std::fflush(stdout);
  CommandHarness other(CommandHarness::At{spec["folder"].get<std::string>()});
  const Reply r = other.call("load_page", json({{"location", spec["location"]}}).dump());
  // Whole or not at all: the parent takes the file's coming for the command's end.
  const fs::path reply = spec["reply"].get<std::string>();
  testing::write_text(reply.string() + "~", (r.ok ? "ok\n" : "rejected\n") + r.text);
  fs::rename(reply.string() + "~", reply);
}

TEST_F(SecondProgramTest, ItsPagesAnswerWhileTheOtherProgramsInstallWaitsForTheManifest) {
  set_home();
  const std::string bucket = make_bucket();
  const Namespace shown = ns_of("team/shown");
  const Namespace coming = ns_of("team/coming");
  install(package_uri(bucket, shown, seed(bucket, shown, {{"a.txt", "a\n"}})), {"a.txt"});
  const std::string hash = seed(bucket, coming, {{"b.txt", "b\n"}});
  if (HasFatalFailure()) return;
  // The seeder stores the JSON Lines form alone: the install asks for it after the Parquet one.
  const std::string manifest_key = ".zelto/packages/" + hash;
  start_other_held_at(deep_link(package_uri(bucket, coming, hash)), bucket, manifest_key);
  if (HasFatalFailure()) return;

  // REFRESH on the package page, then the list, while the server still holds the manifest back.
  const Reply package_page = load(package_location("installed-package.html", shown));
  const Reply list_page = load(page_location("installed-packages-list.html"));
  const bool still_held = !other_answered() && !lists(coming);
  EXPECT_TRUE(still_held) << "the pages waited for the other program's install";

  const std::string answered = other_reply();
  EXPECT_TRUE(answered.starts_with("ok\n") && answered.find("zel-page-installed-package") != std::string::npos)
      << "the other program's install: " << answered;

  ASSERT_TRUE(package_page.ok) << package_page.text;
  HtmlDoc doc(package_page.text);
  EXPECT_TRUE(doc.root().first("div", "zel-page-installed-package")) << package_page.text;
  const auto entries = entries_of(doc.root());
  ASSERT_EQ(entries.size(), 1u) << package_page.text;
  EXPECT_EQ(entries[0].name, "a.txt");
  EXPECT_EQ(entries[0].state, "pristine");
  ASSERT_TRUE(list_page.ok) << list_page.text;
  EXPECT_EQ(listed(list_page.text), std::vector<std::string>{"team/shown"}) << "listed before the install ended";

  // The install then ended as it would alone.
  EXPECT_EQ(lineage_of(coming).base_hash, hash);
  EXPECT_TRUE(lineage_of(coming).paths.empty());
  EXPECT_EQ(listed(page(page_location("installed-packages-list.html"))),
            (std::vector<std::string>{"team/coming", "team/shown"}));
}

// A pull stopped once its swap was recorded, whose staged copy a cleaner then took (and nothing in
// the object store has its content): the other program's opening of the package finishes it, and
// must first download the content again. Meanwhile this program's pages of another package and the
// list answer; the list's own opening may finish the pull first, which the other opening then finds
// done.
TEST_F(SecondProgramTest, ItsPagesAnswerWhileTheOtherProgramFinishingAStoppedPullDownloads) {
  set_home();
  const std::string bucket = make_bucket();
  const Namespace shown = ns_of("team/shown");
  const Namespace stopped = ns_of("team/stopped");
  install(package_uri(bucket, shown, seed(bucket, shown, {{"a.txt", "a\n"}})), {"a.txt"});
  install(package_uri(bucket, stopped, seed(bucket, stopped, {{"b.txt", "b one\n"}})), {"b.txt"});
  const std::string second = seed(bucket, stopped, {{"b.txt", "b two\n"}}, true, "theirs");
  if (HasFatalFailure()) return;
  (void)page(package_location("installed-package.html", stopped));  // REFRESH: the status run records the latest

  const fs::path record = *paths::pending_swap_path(root, stopped);
  {
    // Killed right after the record was written: that rename is the last change of the disk.
    auto dying = std::make_shared<zelto::testing::FaultyStorage>();
    auto armed = std::make_shared<bool>(false);
    dying->on_call([disk = dying.get(), armed, record](storage::Op op, const fs::path& p) {
      if (op == storage::Op::Rename && p == record && !*armed) {
        *armed = true;
        disk->die_at_change(2);
      }
    });
    CommandHarness run(CommandHarness::At{h.base}, dying);
    (void)run.call("package_pull", json({{"namespace", stopped.to_string()}}).dump());
  }
  ASSERT_TRUE(fs::exists(record)) << "the pull was to stop with its swap recorded";
  const std::vector<std::string> staged = temporaries_in(working(stopped));
  ASSERT_EQ(staged.size(), 1u);
  fs::remove(staged[0]);
  for (const auto& object : fs::directory_iterator(paths::objects_dir(root))) fs::remove_all(object.path());

  start_other_held_at(package_location("installed-package.html", stopped), bucket, "team/stopped/b.txt");
  if (HasFatalFailure()) return;
  const Reply package_page = load(package_location("installed-package.html", shown));
  const Reply list_page = load(page_location("installed-packages-list.html"));
  EXPECT_FALSE(other_answered()) << "the pages waited for the other program's finishing";

  const std::string answered = other_reply();
  ASSERT_TRUE(answered.starts_with("ok\n")) << "the other program's opening: " << answered;
  HtmlDoc other_page(answered.substr(3));
  const auto finished = entries_of(other_page.root());
  ASSERT_EQ(finished.size(), 1u) << answered;
  EXPECT_EQ(finished[0].name, "b.txt");
  EXPECT_EQ(finished[0].state, "pristine");
  ASSERT_TRUE(package_page.ok) << package_page.text;
  const auto entries = entries_of(HtmlDoc(package_page.text).root());
  ASSERT_EQ(entries.size(), 1u) << package_page.text;
  EXPECT_EQ(entries[0].state, "pristine");
  ASSERT_TRUE(list_page.ok) << list_page.text;
  EXPECT_EQ(listed(list_page.text), (std::vector<std::string>{"team/shown", "team/stopped"})) << list_page.text;

  // The pull then ended as it would have alone.
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(lineage_of(stopped).remote.hash, second);
  EXPECT_EQ(testing::read_text(working(stopped) / "b.txt"), "b two\n");
  EXPECT_EQ(temporaries_in(working(stopped)), std::vector<std::string>{});
}

}  // namespace
}  // namespace zelto::desk::pages::test

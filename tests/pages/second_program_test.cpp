// Two programs on one data root: a second process (this test program run again, with a harness of
// its own, so it shares nothing with this one but the files) installs a package from a deep link
// while the server holds back the manifest. Meanwhile this program's pages, which write data.json as
// they load, answer: the install keeps data.json's lock only for its last re-read and write, never
// across a request.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "fixture.hpp"
#include "peer_process.hpp"

namespace zelto::desk::pages::test {
namespace {

using zelto::testing::CommandHarness;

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
};

constexpr const char* kOtherProgramSpec = "ZELTO_OTHER_PROGRAM";

// The other program's side: only run by the test below, with the spec in the environment. It loads
// the deep link's page, as a click on the link does, and leaves the answer in the reply file.
TEST(OtherProgram, DISABLED_OpensTheLink) {
  const char* text = std::getenv(kOtherProgramSpec);
  ASSERT_NE(text, nullptr);
  const json spec = json::parse(text);
  std::printf("READY started\n");
  std::fflush(stdout);
  CommandHarness other(CommandHarness::At{spec["folder"].get<std::string>()});
  const Reply r = other.call("load_page", json({{"location", spec["link"]}}).dump());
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
  moto().add_fault({{"method", "GET"}, {"bucket", bucket}, {"key", manifest_key}, {"action", "delay"},
                    {"seconds", 3}, {"times", 1}});
  const fs::path reply_file = h.base / "other-program-reply.txt";

  zelto::testing::PeerProcess::Options options;
  options.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=OtherProgram.*",
                  "--gtest_also_run_disabled_tests"};
  options.env = {{kOtherProgramSpec, json({{"folder", h.base.string()},
                                           {"link", deep_link(package_uri(bucket, coming, hash))},
                                           {"reply", reply_file.string()}})
                                         .dump()}};
  std::string error;
  auto child = zelto::testing::PeerProcess::start(options, &error);
  ASSERT_TRUE(child) << error;
  const auto reply = [&] { return fs::exists(reply_file) ? testing::read_text(reply_file) : std::string(); };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (gets_of(bucket, manifest_key) == 0 && !fs::exists(reply_file) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool asked = gets_of(bucket, manifest_key) > 0;
  EXPECT_TRUE(asked) << "the other program never asked for the manifest: " << reply();

  // REFRESH on the package page, then the list, while the server still holds the manifest back.
  const Reply package_page = load(package_location("installed-package.html", shown));
  const Reply list_page = load(page_location("installed-packages-list.html"));
  const bool still_held = !fs::exists(reply_file) && !lists(coming);
  EXPECT_TRUE(still_held) << "the pages waited for the other program's install";

  while (!fs::exists(reply_file) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string answered = reply();
  EXPECT_TRUE(answered.starts_with("ok\n") && answered.find("zel-page-installed-package") != std::string::npos)
      << "the other program's install: " << answered;
  ASSERT_TRUE(asked);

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

}  // namespace
}  // namespace zelto::desk::pages::test

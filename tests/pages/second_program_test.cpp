// Two programs on one data root: a second process (forked, with a harness of its own, so it shares
// nothing with this one but the files) installs a package from a deep link while the server holds
// back the manifest. Meanwhile this program's pages, which write data.json as they load, answer:
// the install keeps data.json's lock only for its last re-read and write, never across a request.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "fixture.hpp"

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

// A forked process, reaped once: its exit status is kept when it is seen to have ended.
struct Forked {
  pid_t pid = -1;
  std::optional<int> status;
  bool running() {
    if (status) return false;
    int s = 0;
    if (::waitpid(pid, &s, WNOHANG) != pid) return true;
    status = s;
    return false;
  }
  // Whether it ended with exit code 0.
  bool succeeded() {
    if (!status) {
      int s = 0;
      if (::waitpid(pid, &s, 0) != pid) return false;
      status = s;
    }
    return WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }
};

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

  Forked child{::fork(), std::nullopt};
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    // The other program: its own model, runtime and locks on the same folders. It leaves by _exit, so
    // that nothing of this process's state is torn down in it.
    CommandHarness other(CommandHarness::At{h.base});
    const Reply r = other.call("load_page", json({{"location", deep_link(package_uri(bucket, coming, hash))}}).dump());
    testing::write_text(reply_file, r.text);
    ::_exit(r.ok && r.text.find("zel-page-installed-package") != std::string::npos ? 0 : 1);
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (gets_of(bucket, manifest_key) == 0 && child.running() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool asked = gets_of(bucket, manifest_key) > 0;
  EXPECT_TRUE(asked) << "the other program never asked for the manifest: " << testing::read_text(reply_file);

  // REFRESH on the package page, then the list, while the server still holds the manifest back.
  const Reply package_page = load(package_location("installed-package.html", shown));
  const Reply list_page = load(page_location("installed-packages-list.html"));
  const bool still_held = child.running() && !lists(coming);
  EXPECT_TRUE(still_held) << "the pages waited for the other program's install";

  EXPECT_TRUE(child.succeeded()) << testing::read_text(reply_file);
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

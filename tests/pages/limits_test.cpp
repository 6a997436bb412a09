// The entry limits of the installed-package and commit pages, and a lineage path that the
// installed manifest lacks (a commit that lands between the page's steps).
#include <fmt/format.h>

#include "fixture.hpp"

namespace zelto::desk::pages::test {
namespace {

class LimitsTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;  // no server: the reason is already reported
    set_home();
    bucket = make_bucket();
  }
  // `count` files named <stem>0000, <stem>0001, ...
  static Files numbered(std::string_view stem, int count) {
    Files out;
    for (int i = 0; i < count; ++i) out[fmt::format("{}{:04}", stem, i)] = fmt::format("content {}\n", i);
    return out;
  }
  void add_local_files(std::string_view stem, int count) {
    for (const auto& [name, content] : numbered(stem, count)) testing::write_text(working(ns) / name, content);
  }
  static std::vector<std::string> names(std::string_view stem, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back(fmt::format("{}{:04}", stem, i));
    return out;
  }
  static std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  Namespace ns = ns_of("big/pkg");
  std::string bucket;
};

TEST_F(LimitsTest, TwelveHundredChangesAndFiftyRemoteFilesAreCapped) {
  const std::string hash = seed(bucket, ns, numbered("r", 50));
  install(package_uri(bucket, ns, hash), {});
  add_local_files("c", 1200);

  // The changes stop after the 1,001st; the remote files add their first before they stop.
  HtmlDoc package(page(package_location("installed-package.html", ns)));
  EXPECT_EQ(entry_names(package.root()), concat(names("c", 0, 1001), {"r0000"}));

  // The commit page caps the changes alike and lists every other file.
  HtmlDoc commit(page(package_location("commit.html", ns)));
  const auto entries = entries_of(commit.root());
  std::vector<std::string> listed;
  for (const auto& e : entries) listed.push_back(e.name);
  EXPECT_EQ(listed, concat(names("c", 0, 1001), names("r", 0, 50)));
  EXPECT_EQ(entries[1000].state, "added");
  EXPECT_EQ(entries[1001].state, "remote");
  EXPECT_EQ(commit.root().all("div", "list-separator").size(), 2u);
}

TEST_F(LimitsTest, EachGroupMakesTheTestAfterItsOwnEntries) {
  // Five files installed, five left remote.
  Files all = numbered("i", 5);
  all.merge(numbered("r", 5));
  install(package_uri(bucket, ns, seed(bucket, ns, all)), names("i", 0, 5));
  add_local_files("c", 999);

  // 999 changes, then installed files up to the 1,001st entry, then one remote file.
  HtmlDoc doc(page(package_location("installed-package.html", ns)));
  EXPECT_EQ(entry_names(doc.root()), concat(concat(names("c", 0, 999), names("i", 0, 2)), {"r0000"}));
}

TEST_F(LimitsTest, ALineagePathThatTheManifestLacksIsSkippedWithItsErrorLine) {
  const std::string hash = seed(bucket, ns, {{"a.txt", "a\n"}, {"gone.txt", "gone\n"}});
  install(package_uri(bucket, ns, hash), {"a.txt", "gone.txt"});
  fs::remove(working(ns) / "gone.txt");
  auto handle = model.get_installed_package(ns);
  ASSERT_TRUE(handle && *handle);

  // The page reads the lineage, then waits for the package while a commit of the removal runs.
  zelto::testing::Latch waiting;
  model.set_lock_observer([&](const std::string& name) {
    if (name == ns.to_string()) waiting.open();
  });
  zelto::testing::Inbox inbox;
  {
    auto held = model.lock_package(ns);
    ASSERT_TRUE(h.start("load_page", json{{"location", package_location("installed-package.html", ns)}}.dump(), inbox));
    ASSERT_TRUE(waiting.wait());
    auto committed = (*handle)->commit("drop gone.txt", std::nullopt, std::nullopt);
    ASSERT_TRUE(committed) << committed.error().message();
  }
  auto answer = inbox.wait();
  ASSERT_TRUE(answer);
  const Reply r = zelto::testing::reply_of(*answer);
  ASSERT_TRUE(r.ok) << r.text;
  HtmlDoc doc(r.text);
  EXPECT_EQ(entry_names(doc.root()), std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(doc.root().first("div", "zel-status"));  // the commit is not pushed: ahead
  EXPECT_TRUE(logs.contains(log::Level::Error, "zelto_desk::pages::installed_package",
                            "Installed filename \"gone.txt\" doesn't exist in manifest"));
}

}  // namespace
}  // namespace zelto::desk::pages::test

// PULL and RESET LOCAL when the server fails them part-way, through the commands as the page sends
// them: the revision's manifest or one of its files cannot be fetched. Everything is fetched before
// any working file is touched, so the working folder and data.json stay exactly as they were, the
// package page still offers the same way on, and the same action succeeds once the server is back.
#include "fixture.hpp"

namespace zelto::desk::pages::test {
namespace {

class FailedSyncTest : public PagesTest {
 protected:
  Reply on_package(const std::string& command, const Namespace& ns) {
    return call(command, {{"namespace", ns.to_string()}});
  }
};

TEST_F(FailedSyncTest, AServerThatFailsPartWayLeavesTheWorkingFilesAndTheLineageAsTheyWere) {
  set_home();
  struct Case {
    std::string name;
    std::string command;    // package_pull, or reset_local of a diverged package
    std::string dropped;    // "manifest": its HEAD and GET; "object": the GET of the changed a.txt
  };
  const std::vector<Case> cases = {
      {"team/pull-manifest", "package_pull", "manifest"},
      {"team/pull-object", "package_pull", "object"},
      {"team/reset-manifest", "reset_local", "manifest"},
      {"team/reset-object", "reset_local", "object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Namespace ns = ns_of(c.name);
    const std::string bucket = make_bucket();
    const std::string first = seed(bucket, ns, {{"a.txt", "a one"}, {"b.txt", "b one"}});
    // Installed by a deep link that names a.txt, then b.txt downloaded from the package page.
    page(deep_link(package_uri(bucket, ns, first, "a.txt")));
    ASSERT_TRUE(call("package_install_paths", {{"uri", package_uri(bucket, ns, first).to_string()}, {"paths", {"b.txt"}}}).ok);
    const bool reset = c.command == "reset_local";
    if (reset) {
      testing::write_text(working(ns) / "b.txt", "b mine");
      commit(ns, "mine");
    }
    // Content of its own: the object store is shared, and a stored object is never fetched again.
    const Files theirs = {{"a.txt", "a two of " + c.name}, {"b.txt", "b one"}};
    const std::string second = seed(bucket, ns, theirs, true, "theirs");
    HtmlDoc behind(page(package_location("installed-package.html", ns)));  // REFRESH
    const std::string way_on = reset ? "Your commits are detached from the remote" : "Your commits are behind the remote";
    ASSERT_EQ(behind.root().first("h2", "description")->text(), way_on);

    const Files files_before = files_below(working(ns));
    const std::string data_before = testing::read_text(paths::lineage_file(root));
    if (c.dropped == "manifest") {
      moto().add_fault({{"method", "HEAD"}, {"bucket", bucket}, {"key", paths::parquet_manifest_key(second)}, {"action", "drop"}});
      moto().add_fault({{"method", "GET"}, {"bucket", bucket}, {"key", ".zelto/packages/" + second}, {"action", "drop"}});
    } else {
      moto().add_fault({{"method", "GET"}, {"bucket", bucket}, {"key", ns.to_string() + "/a.txt"}, {"action", "drop"}});
    }
    Reply failed = on_package(c.command, ns);
    ASSERT_TRUE(failed.ok);
    EXPECT_NE(failed.text.find("class=\"error\""), std::string::npos) << failed.text;

    EXPECT_EQ(files_below(working(ns)), files_before);
    EXPECT_EQ(testing::read_text(paths::lineage_file(root)), data_before);
    HtmlDoc after_failure(page(package_location("installed-package.html", ns)));
    EXPECT_EQ(after_failure.root().first("h2", "description")->text(), way_on);
    for (const auto& e : entries_of(after_failure.root())) EXPECT_EQ(e.state, "pristine") << e;

    moto().reset();  // the server is back
    Reply again = on_package(c.command, ns);
    ASSERT_NE(again.text.find("js-success"), std::string::npos) << again.text;
    EXPECT_EQ(files_below(working(ns)), theirs);
    HtmlDoc done(page(package_location("installed-package.html", ns)));
    EXPECT_FALSE(done.root().first("div", "zel-status"));
    EXPECT_EQ(lineage_of(ns).remote.hash, second);
  }
}

}  // namespace
}  // namespace zelto::desk::pages::test

// The merge page's RESET LOCAL through the commands, as the page script sends them: the local commit
// is erased, the working files follow the remote `latest`, the package page shows the package up to
// date, and a push afterwards has nothing to send, so the other client's revision stays `latest`.
#include <algorithm>

#include "checksum/codec.hpp"
#include "fixture.hpp"

namespace zelto::desk::pages::test {
namespace {

class MergeResetTest : public PagesTest {
 protected:
  Reply on_package(const std::string& command, const Namespace& ns) {
    return call(command, {{"namespace", ns.to_string()}});
  }
  // The contents of the data root's object store.
  std::vector<std::string> stored_objects() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root / ".zelto" / "objects")) {
      if (e.is_regular_file()) out.push_back(testing::read_text(e.path()));
    }
    return out;
  }
};

TEST_F(MergeResetTest, ResetLocalErasesTheCommitAndTheRemoteRevisionStaysLatest) {
  set_home();
  struct Case {
    std::string name;
    bool other_client_pushes;  // b.txt changed and pushed by another client after the commit
    bool commit_new_file;      // the commit also adds new.txt
  };
  const std::vector<Case> cases = {
      {"team/pair", true, false},
      {"team/added", true, true},
      {"team/ahead", false, true},  // `remote` already names latest; only the commit is pending
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Namespace ns = ns_of(c.name);
    const std::string bucket = make_bucket();
    const std::string first = seed(bucket, ns, {{"a.txt", "a one"}, {"b.txt", "b one"}});
    install(package_uri(bucket, ns, first), {"a.txt", "b.txt"});

    testing::write_text(working(ns) / "a.txt", "a mine");
    if (c.commit_new_file) testing::write_text(working(ns) / "new.txt", "new of mine");
    commit(ns, "local change");
    ASSERT_TRUE(lineage_of(ns).commit);
    std::string latest = first;
    Files latest_files = {{"a.txt", "a one"}, {"b.txt", "b one"}};
    if (c.other_client_pushes) {
      latest_files["b.txt"] = "b two";
      latest = seed(bucket, ns, latest_files, true, "theirs");
    }
    // The package page's status run records what `latest` names now: diverged, or ahead.
    HtmlDoc before(page(package_location("installed-package.html", ns)));
    const auto status = before.root().first("div", "zel-status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->first("h2", "description")->text(), c.other_client_pushes
                                                              ? "Your commits are detached from the remote"
                                                              : "Your commits are ahead of the remote");
    HtmlDoc merge(page(package_location("merge.html", ns)));
    ASSERT_TRUE(merge.root().first("button", "js-packages-reset-local"));

    Reply r = on_package("reset_local", ns);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, testing::success_fragment("Successfully reset " + c.name));

    const lineage::PackageLineage after = lineage_of(ns);
    EXPECT_FALSE(after.commit.has_value());
    EXPECT_EQ(after.remote.hash, latest);
    EXPECT_EQ(after.base_hash, latest);
    EXPECT_EQ(after.latest_hash, latest);
    EXPECT_EQ(testing::read_text(working(ns) / "a.txt"), latest_files["a.txt"]);
    EXPECT_EQ(testing::read_text(working(ns) / "b.txt"), latest_files["b.txt"]);
    EXPECT_FALSE(fs::exists(working(ns) / "new.txt"));
    if (c.commit_new_file) {
      const auto objects = stored_objects();
      EXPECT_NE(std::find(objects.begin(), objects.end(), "new of mine"), objects.end());
    }

    // Up to date: no status block, and so no PUSH.
    HtmlDoc package(page(package_location("installed-package.html", ns)));
    EXPECT_FALSE(package.root().first("div", "zel-status"));
    EXPECT_FALSE(package.root().first("button", "js-packages-push"));

    r = on_package("package_push", ns);
    EXPECT_EQ(r.text, testing::error_fragment("Failed to push package: Zelto error: Push error: No commits to push"));
    // boto3 reads the bucket: `latest` still names the revision the reset moved to.
    const auto tag = moto().peer(json::array(
        {{{"op", "get_object"}, {"bucket", bucket}, {"key", ".zelto/named_packages/" + c.name + "/latest"}}}))[0];
    ASSERT_TRUE(tag.contains("body_b64")) << tag.dump();
    const auto body = checksum::base64_decode(tag["body_b64"].get<std::string>());
    ASSERT_TRUE(body);
    EXPECT_EQ(std::string(body->begin(), body->end()), latest);
  }
}

}  // namespace
}  // namespace zelto::desk::pages::test

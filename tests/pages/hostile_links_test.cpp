// Deep links whose namespace or path would leave their folder end on the error page with a text
// that says why, and nothing is written anywhere: not outside the home folder and the data root,
// and not inside them either.
#include "fixture.hpp"

namespace zelto::desk::pages::test {
namespace {

class HostileLinksTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;  // no server: the reason is already reported
    set_home();
    bucket = make_bucket();
    hash = seed(bucket, ns, {{"data.csv", "a,b\n"}});
  }
  // The remote-package location of a package-URI text written by hand (not normalised).
  static std::string link_of(const std::string& uri_text) {
    return page_location("remote-package.html", "uri=" + routes::percent_encode_package_uri(uri_text));
  }
  std::string message_of(const Reply& r) {
    EXPECT_TRUE(r.ok) << r.text;
    HtmlDoc doc(r.text);
    const auto p = doc.root().first("p", "message");
    EXPECT_TRUE(p) << r.text;
    return p ? p->text() : std::string();
  }

  Namespace ns = ns_of("team/data");
  std::string bucket;
  std::string hash;
};

TEST_F(HostileLinksTest, EachEndsOnTheErrorPageAndWritesNothing) {
  // One installed package, so that a link to it with the installed revision reaches the path.
  install(package_uri(bucket, ns, hash), {});
  const std::string base = "zelto+s3://" + bucket + "#package=";
  struct Case {
    std::string name;
    std::string uri;
    std::string says;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"prefix ..", base + "../x@" + hash, "Invalid namespace: "},
      {"name ..", base + "a/..@" + hash, "Invalid namespace: "},
      {"name ../..", base + "a/../..@" + hash, "Invalid namespace: "},
      {"path ../../x", base + "team/data@" + hash + "&path=../../x", "unsafe logical path"},
      {"path /etc/x", base + "team/data@" + hash + "&path=/etc/x", "unsafe logical path"},
      {"path with NUL", base + "team/data@" + hash + "&path=a%00b", "unsafe logical path \"a\\0b\""},
      {"path a/./b", base + "team/data@" + hash + "&path=a/./b", "unsafe logical path"},
      {"new package, path ..", base + "other/pkg@" + hash + "&path=../../../x", "unsafe logical path"},
  };
  const auto before = h.dir.tree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = message_of(load(link_of(c.uri)));
    EXPECT_TRUE(message.starts_with("Zelto error: ")) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_EQ(h.dir.tree(), before);
  }
  EXPECT_TRUE(recorder().opened_after_pause().empty());
  EXPECT_EQ(lineage_of(ns).paths.size(), 0u);
}

TEST_F(HostileLinksTest, ThePackagePagesOfAHostileNamespaceReadNothingOfIt) {
  const auto before = h.dir.tree();
  for (const char* fragment : {"namespace=../x", "namespace=a/..", "namespace=../../etc"}) {
    SCOPED_TRACE(fragment);
    const std::string message = message_of(load(page_location("installed-package.html", fragment)));
    EXPECT_TRUE(message.starts_with("Zelto error: The given package is not installed: ")) << message;
    EXPECT_EQ(h.dir.tree(), before);
  }
}

}  // namespace
}  // namespace zelto::desk::pages::test

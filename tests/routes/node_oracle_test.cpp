// paths_to_url against Node's WHATWG URL: for each current URL and route, Node parses the current
// URL and sets its pathname to "pages/<file>" and its hash to the route's fragment; the parts must
// equal those of the URL that paths_to_url gives.
#include <gtest/gtest.h>

#include "uri/host_parser.hpp"
#include "app/routes/paths.hpp"
#include "url_oracle.hpp"

namespace zelto::desk::routes {
namespace {

using zelto::testing::UrlCase;
using zelto::testing::UrlOutcome;

TEST(PathsToUrlAgainstNode, TheSamePartsAsNodesSetters) {
  if (!zelto::testing::find_node()) GTEST_SKIP() << "node is not on PATH";
  const std::vector<std::string> currents = {
      "zeltodesk://localhost/index.html",
      "zeltodesk://localhost/pages/commit.html#namespace=a/b",
      "zeltodesk://localhost/pages/installed-package.html?x=1&y=a%20b#namespace=a/b",
      "zeltodesk://localhost:8080/pages/a/b/c.html?#",
      "zeltodesk://localhost",
      "zeltodesk://user:pw@localhost/x?q",
      "ZeltoDesk://LocalHost/Pages/X.html",
      "https://example.com/pages/login.html#host=h",
      "https://EXAMPLE.com:443/%7Efoo/bar/",
      "http://127.0.0.1:1234/deep/er/path/?q=a b'\"<>#frag",
      "https://[::1]:8443/pages/setup.html?",
      "file:///tmp/pages/commit.html#namespace=x/y",
      "zelto+s3://bucket#package=a/b",
      "mailto:someone@example.com",
  };
  const std::vector<Paths> routes = {
      Paths::commit(Namespace{"team", "data"}),
      Paths::installed_package(Namespace{"a b", "c\"<>`d"}),
      Paths::merge(Namespace{"ü", "日本/€ x#y"}),
      Paths::installed_packages_list(),
      Paths::setup(),
      Paths::login(*zelto::uri::host_from_text("catalog.example.com")),
      Paths::login(*zelto::uri::host_from_text("[1:0::2]")),
      Paths::remote_package(*uri::S3PackageUri::parse("zelto+s3://bucket#package=alice/data")),
      Paths::remote_package(
          *uri::S3PackageUri::parse("zelto+s3://b#package=a/b@abcdef&path=dir/file%20(1).csv&catalog=h.io")),
  };
  std::vector<UrlCase> cases;
  std::vector<UrlOutcome> ours;
  for (const auto& current : currents) {
    for (const auto& route : routes) {
      cases.emplace_back(current, std::nullopt, "pages/" + std::string(route.page_file()), route.fragment());
      const auto url = paths_to_url(route, current);
      UrlOutcome o;
      if (url) {
        auto parsed = uri::Url::parse_raw(*url);
        if (parsed) o = zelto::testing::url_outcome(*parsed);
        EXPECT_TRUE(parsed) << *url;
      }
      ours.push_back(o);
    }
  }
  const auto theirs = zelto::testing::node_url_outcomes(cases);
  ASSERT_EQ(theirs.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Node keeps an opaque URL as it is where we refuse it; every other outcome must agree.
    const auto current = uri::Url::parse_raw(c.input);
    if (!ours[i].ok && theirs[i].ok && current && current->has_opaque_path()) continue;
    EXPECT_EQ(ours[i], theirs[i]) << c.input << " with " << *c.pathname << " #" << c.hash.value_or("(kept)");
  }
}

}  // namespace
}  // namespace zelto::desk::routes

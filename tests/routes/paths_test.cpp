// Routes: page URLs into routes (decoding rules and errors), the three text forms of every route,
// and moving the window's URL to a route.
#include <gtest/gtest.h>

#include "uri/host_parser.hpp"
#include "app/routes/paths.hpp"
#include "core/error.hpp"
#include "log_capture.hpp"

namespace zelto::desk::routes {
namespace {

// Tests the desk's routes against their text forms. A route's fragment is read as a form: keys and
// values are percent-decoded, "+" becomes a blank, "&" separates pairs, and brackets nest keys.
// The encoders must therefore escape exactly the characters that decoding would misread for the
// round-trip tests at the end to hold. url_to_paths reads only the last path segment and the
// fragment; paths_to_url swaps the current URL's path and fragment and keeps its scheme, host,
// port and query. Helpers like this one build expected values in place.
Namespace ns(std::string prefix, std::string name) { return Namespace{std::move(prefix), std::move(name)}; }
// Dereferences the parse result unchecked, so the text must be a valid host; the parser normalises
// it, so EXAMPLE.com equals host("example.com") and [0:0::1] is written back as [::1].
Host host(std::string_view text) { return *zelto::uri::host_from_text(text); }
// Dereferences the parse result unchecked, so every text passed here must be a valid package URI.
uri::S3PackageUri package(std::string_view text) { return *uri::S3PackageUri::parse(text); }

// Every relative location in the tables below is appended to this prefix.
constexpr std::string_view kPages = "zeltodesk://localhost/pages/";

// A location relative to kPages and the route it must decode to.
struct Parsed {
  std::string location;
  Paths route;
};

TEST(UrlToPaths, RoutesOfPageUrls) {
  // Worked rules: the namespace splits at its first slash, so a/b/c gives prefix a and name b/c.
  // %2F is decoded before the split, so a%2Fb gives a and b, and a decoded byte that is not UTF-8
  // becomes U+FFFD.
  const std::vector<Parsed> cases = {
      {"installed-packages-list.html", Paths::installed_packages_list()},
      // A fragment on the list or setup page is not read, however malformed.
      {"installed-packages-list.html#namespace=a/b", Paths::installed_packages_list()},
      {"setup.html#%zz[[", Paths::setup()},
      {"commit.html#namespace=a/b", Paths::commit(ns("a", "b"))},
      {"merge.html#namespace=a/b", Paths::merge(ns("a", "b"))},
      {"installed-package.html#namespace=a/b", Paths::installed_package(ns("a", "b"))},
      // The query is never read.
      {"commit.html?x=1#namespace=a/b", Paths::commit(ns("a", "b"))},
      {"commit.html?namespace=x/y#namespace=a/b", Paths::commit(ns("a", "b"))},
      // The decoding rules.
      {"commit.html#namespace=a/b/c", Paths::commit(ns("a", "b/c"))},
      {"commit.html#namespace=a%2Fb", Paths::commit(ns("a", "b"))},
      {"commit.html#namespace=a+x/b", Paths::commit(ns("a x", "b"))},
      {"commit.html#other=1&namespace=a/b", Paths::commit(ns("a", "b"))},
      {"commit.html#&&namespace=a/b&", Paths::commit(ns("a", "b"))},
      {"commit.html#name%73pace=a/b", Paths::commit(ns("a", "b"))},  // keys are decoded too
      {"commit.html#namespace=%C3%BC/%E2%82%AC", Paths::commit(ns("ü", "€"))},
      {"commit.html#namespace=a/%FF", Paths::commit(ns("a", "\uFFFD"))},  // not UTF-8: replaced
      {"commit.html#namespace=/", Paths::commit(ns("", ""))},
      {"commit.html#namespace=a/b c", Paths::commit(ns("a", "b c"))},  // the parser encodes the blank, the decoder restores it
      // Brackets: other keys may nest (up to five deep); an encoded bracket is a plain character.
      {"commit.html#other[x][y]=1&namespace=a/b", Paths::commit(ns("a", "b"))},
      {"commit.html#o[1][2][3][4][5]=1&namespace=a/b", Paths::commit(ns("a", "b"))},
      {"commit.html#namespace%5Bx%5D=q/r&namespace=a/b", Paths::commit(ns("a", "b"))},
      {"login.html#host=h2", Paths::login(host("h2"))},
      {"login.html#host=EXAMPLE.com&x=1", Paths::login(host("example.com"))},
      {"login.html#host=%5B::1%5D", Paths::login(host("[::1]"))},
      {"login.html#host=[::1]", Paths::login(host("[::1]"))},
      {"login.html#host=127.0.0.1", Paths::login(host("127.0.0.1"))},
      {"remote-package.html#uri=zelto%2Bs3%3A%2F%2Fbucket%23package%3Dalice%2Fdata",
       Paths::remote_package(package("zelto+s3://bucket#package=alice/data"))},
      {"remote-package.html#uri=zelto%2Bs3%3A%2F%2Fb%23package%3Da%2Fc%40abc%26path%3Dd%2Fe%2520f.csv%26catalog%3Dh",
       Paths::remote_package(package("zelto+s3://b#package=a/c@abc&path=d/e%20f.csv&catalog=h"))},
  };
  for (const auto& c : cases) {
    // Each case becomes an absolute zeltodesk URL under the pages folder.
    const std::string location = std::string(kPages) + c.location;
    const auto parsed = url_to_paths(location);
    ASSERT_TRUE(parsed) << location << ": " << parsed.error().text();
    // Routes compare by value; debug() serves only the failure message.
    EXPECT_EQ(*parsed, c.route) << location << ": " << parsed->debug() << " is not " << c.route.debug();
  }
  // Scheme, host and folder play no part.
  EXPECT_EQ(*url_to_paths("https://example.com:8443/any/where/commit.html#namespace=a/b"), Paths::commit(ns("a", "b")));
  // A file URL with no host and no fragment still routes, since only the last segment is read.
  EXPECT_EQ(*url_to_paths("file:///tmp/setup.html"), Paths::setup());
}

// A location url_to_paths must refuse, with the kind and text its error must carry.
struct Refused {
  std::string location;  // after kPages unless it starts with "/" (then taken without the slash)
  AppErrorKind kind;
  // The whole text() of the error, prefix included.
  std::string text;
};

TEST(UrlToPaths, FailuresCarryTheirKindAndExactText) {
  const std::string base(kPages);
  // The file name is matched raw and case-sensitively, so Commit.html and commit%2Ehtml are
  // unknown, and a trailing slash leaves an empty name. Pages that take parameters but have no
  // fragment fail differently: namespace pages decode an empty namespace (Zelto), while login and
  // remote package fail as PageUrl.
  const std::vector<Refused> cases = {
      {"Commit.html#namespace=a/b", AppErrorKind::PageNotFound, "Page not found: Commit.html"},
      {"", AppErrorKind::PageNotFound, "Page not found: "},
      {"commit.htm", AppErrorKind::PageNotFound, "Page not found: commit.htm"},
      {"commit%2Ehtml#namespace=a/b", AppErrorKind::PageNotFound, "Page not found: commit%2Ehtml"},
      {"commit.html/", AppErrorKind::PageNotFound, "Page not found: "},
      {"index.html", AppErrorKind::PageNotFound, "Page not found: index.html"},
      // A namespace page without a fragment reads an empty namespace; login and remote package need one.
      {"commit.html", AppErrorKind::Zelto, "Zelto error: Invalid namespace: Failed to parse namespace"},
      {"merge.html", AppErrorKind::Zelto, "Zelto error: Invalid namespace: Failed to parse namespace"},
      {"installed-package.html?namespace=a/b", AppErrorKind::Zelto,
       "Zelto error: Invalid namespace: Failed to parse namespace"},
      {"login.html", AppErrorKind::PageUrl, "Failed to parse page Url: zeltodesk://localhost/pages/login.html"},
      {"remote-package.html?x", AppErrorKind::PageUrl,
       "Failed to parse page Url: zeltodesk://localhost/pages/remote-package.html?x"},
      // A bare "#" lacks the key.
      {"commit.html#", AppErrorKind::Parse, "Failed to parse missing field `namespace`"},
      {"login.html#", AppErrorKind::Parse, "Failed to parse missing field `host`"},
      {"remote-package.html#", AppErrorKind::Parse, "Failed to parse missing field `uri`"},
      {"commit.html#Namespace=a/b", AppErrorKind::Parse, "Failed to parse missing field `namespace`"},
      {"commit.html#namespace%5Bx%5D=a/b", AppErrorKind::Parse, "Failed to parse missing field `namespace`"},
      {"commit.html#namespace=ab", AppErrorKind::Zelto, "Zelto error: Invalid namespace: Failed to parse namespace"},
      {"commit.html#namespace=", AppErrorKind::Zelto, "Zelto error: Invalid namespace: Failed to parse namespace"},
      {"login.html#host=", AppErrorKind::Parse, "Failed to parse " + zelto::uri::host_from_text("").error().message()},
      {"login.html#host=a%20b", AppErrorKind::Parse, "Failed to parse " + zelto::uri::host_from_text("a b").error().message()},
      // The "+" of an unencoded package URI decodes to a blank, which no package URI has.
      {"remote-package.html#uri=zelto+s3://bucket%23package%3Dalice/data", AppErrorKind::Zelto,
       "Zelto error: " + uri::S3PackageUri::parse("zelto s3://bucket#package=alice/data").error().message()},
      {"remote-package.html#uri=s3%3A%2F%2Fb%2Fk", AppErrorKind::Zelto,
       "Zelto error: " + uri::S3PackageUri::parse("s3://b/k").error().message()},
      {"/pages/commit.html", AppErrorKind::ParseUrl, "Failed to parse Url: relative URL without a base"},
      {"/https://a:99999/commit.html", AppErrorKind::ParseUrl, "Failed to parse Url: invalid port number"},
      {"/mailto:commit.html", AppErrorKind::PageUrl, "Failed to parse page Url: mailto:commit.html"},
  };
  for (const auto& c : cases) {
    // A leading slash marks a complete URL, taken without the slash instead of being appended to
    // kPages.
    const std::string location = c.location.starts_with('/') ? c.location.substr(1) : base + c.location;
    const auto parsed = url_to_paths(location);
    // The streamed parsed->debug() is evaluated only when the assertion fails, that is, when
    // parsed holds a route.
    ASSERT_FALSE(parsed) << location << " gave " << parsed->debug();
    EXPECT_EQ(parsed.error().kind(), c.kind) << location << ": " << parsed.error().debug();
    EXPECT_EQ(parsed.error().text(), c.text) << location;
  }
}

TEST(UrlToPaths, MalformedFragmentsAreDecoderFailures) {
  // The form decoder itself rejects each of these: a bracketed or repeated namespace key, an
  // unbalanced or misplaced bracket, text after a closing bracket, and nesting six deep where five
  // is accepted.
  for (const std::string fragment : {"namespace[x]=a/b", "namespace[]=a/b", "namespace=a/b&namespace=c/d",
                                     "a[b=1&namespace=a/b", "a]=1&namespace=a/b", "a[b]c=1&namespace=a/b",
                                     "[a]=1&namespace=a/b", "o[1][2][3][4][5][6]=1&namespace=a/b"}) {
    const auto parsed = url_to_paths(std::string(kPages) + "merge.html#" + fragment);
    ASSERT_FALSE(parsed) << fragment;
    EXPECT_EQ(parsed.error().kind(), AppErrorKind::Parse) << fragment;
    EXPECT_TRUE(parsed.error().text().starts_with("Failed to parse ")) << parsed.error().text();
  }
  // A nested value of another key is ignored; only the record's own key must be a plain value.
  EXPECT_EQ(decode_host_fragment("host=h&namespace[x]=1").value().host, host("h"));
  // A nested value under the record's own key is a type error, and this is its exact text.
  EXPECT_EQ(decode_host_fragment("host[x]=h").error(), "invalid type: map, expected a string for `host`");
  EXPECT_TRUE(decode_namespace_fragment("host[x]=1&namespace=a/b"));
  // Form decoding of the uri value: "+" becomes a blank and %2B a literal plus, giving "a b+".
  EXPECT_EQ(decode_remote_package_fragment("uri=a+b%2B").value().uri, "a b+");
}

TEST(UrlToPaths, TheRemotePackageRouteLogsTheDecodedUri) {
  zelto::testing::LogCapture logs;
  ASSERT_TRUE(url_to_paths(std::string(kPages) + "remote-package.html#uri=zelto%2Bs3%3A%2F%2Fb%23package%3Da%2Fc"));
  // The debug line shows the uri after form decoding and before it is parsed as a package URI.
  EXPECT_TRUE(logs.contains(log::Level::Debug, "zelto_desk::routes", "Pre-parsed URI is zelto+s3://b#package=a/c"));
}

// The expected text forms of one route; the fragment is absent for pages without parameters.
struct Forms {
  Paths route;
  std::string file;
  std::optional<std::string> fragment;
  std::string link;
};

TEST(Paths, EveryRouteHasItsFileFragmentAndLink) {
  // Worked encodings: "équipe+1 ~x" becomes équipe%2B1%20~x, keeping é, ~ and =; "%" becomes %25,
  // so a literal c%2Fd is written c%252Fd and decodes back to itself; a tab becomes %09.
  const std::vector<Forms> cases = {
      {Paths::commit(ns("team", "data")), "commit.html", "namespace=team/data", "commit.html#namespace=team/data"},
      {Paths::installed_package(ns("team", "data")), "installed-package.html", "namespace=team/data",
       "installed-package.html#namespace=team/data"},
      {Paths::installed_packages_list(), "installed-packages-list.html", std::nullopt, "installed-packages-list.html"},
      {Paths::login(host("h2")), "login.html", "host=h2", "login.html#host=h2"},
      {Paths::login(host("[0:0::1]")), "login.html", "host=[::1]", "login.html#host=[::1]"},
      {Paths::merge(ns("team", "data")), "merge.html", "namespace=team/data", "merge.html#namespace=team/data"},
      {Paths::remote_package(package("zelto+s3://bucket#package=alice/data")), "remote-package.html",
       "uri=zelto%2Bs3%3A%2F%2Fbucket%23package%3Dalice%2Fdata",
       "remote-package.html#uri=zelto%2Bs3%3A%2F%2Fbucket%23package%3Dalice%2Fdata"},
      {Paths::setup(), "setup.html", std::nullopt, "setup.html"},
      // The namespace's and the host's "%", "&", "#", "+" and blanks are encoded for the form decoder, nothing
      // else.
      {Paths::commit(ns("a b", "c&d")), "commit.html", "namespace=a%20b/c%26d", "commit.html#namespace=a%20b/c%26d"},
      {Paths::installed_package(ns("r&d+x", "data")), "installed-package.html", "namespace=r%26d%2Bx/data",
       "installed-package.html#namespace=r%26d%2Bx/data"},
      {Paths::merge(ns("équipe+1 ~x", "données=v2 %ok!")), "merge.html",
       "namespace=équipe%2B1%20~x/données=v2%20%25ok!", "merge.html#namespace=équipe%2B1%20~x/données=v2%20%25ok!"},
      {Paths::commit(ns("a#b", "c%2Fd\t")), "commit.html", "namespace=a%23b/c%252Fd%09",
       "commit.html#namespace=a%23b/c%252Fd%09"},
      {Paths::login(host("cat&path+x.example")), "login.html", "host=cat%26path%2Bx.example",
       "login.html#host=cat%26path%2Bx.example"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.route.page_file(), c.file) << c.route.debug();
    EXPECT_EQ(c.route.fragment(), c.fragment) << c.route.debug();
    // The link is the file, followed by "#" and the fragment when there is one.
    EXPECT_EQ(c.route.to_string(), c.link) << c.route.debug();
  }
}

TEST(Paths, PackageUriEncodingKeepsOnlyUnreservedCharacters) {
  // Every byte except letters, digits and -._~ is escaped with uppercase hex, "/" included.
  EXPECT_EQ(percent_encode_package_uri("dir/file (1).csv"), "dir%2Ffile%20%281%29.csv");
  EXPECT_EQ(percent_encode_package_uri("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode_package_uri("!*'()+,;:@?#[]=&$%\" <>`{}|\\^"),
            "%21%2A%27%28%29%2B%2C%3B%3A%40%3F%23%5B%5D%3D%26%24%25%22%20%3C%3E%60%7B%7D%7C%5C%5E");
  // Bytes are escaped one at a time: UTF-8 ü gives two escapes, and the lone byte \xff passes
  // through as %FF.
  EXPECT_EQ(percent_encode_package_uri("ü\xff"), "%C3%BC%FF");
  // A package URI with a path: the library's text form (which writes the path's blank as %20) encoded.
  const auto route = Paths::remote_package(package("zelto+s3://b#package=alice/data&path=dir/file%20(1).csv"));
  // The path's %20 is escaped again as %2520, so decoding the fragment once restores the library's
  // text with %20.
  EXPECT_EQ(route.to_string(),
            "remote-package.html#uri=zelto%2Bs3%3A%2F%2Fb%23package%3Dalice%2Fdata%26path%3Ddir%2Ffile%2520%281%29.csv");
}

TEST(PathsToUrl, KeepsSchemeHostPortAndQuery) {
  const std::string current = "zeltodesk://localhost/pages/commit.html#namespace=a/b";
  // A route without a fragment keeps the current one, so #namespace=a/b stays on the list page.
  EXPECT_EQ(*paths_to_url(Paths::installed_packages_list(), current),
            "zeltodesk://localhost/pages/installed-packages-list.html#namespace=a/b");
  // The whole path is replaced, so /index.html at the root becomes /pages/setup.html.
  EXPECT_EQ(*paths_to_url(Paths::setup(), "zeltodesk://localhost/index.html"), "zeltodesk://localhost/pages/setup.html");
  EXPECT_EQ(*paths_to_url(Paths::login(host("h2")), current), "zeltodesk://localhost/pages/login.html#host=h2");
  // Scheme, host, port and query survive, while the deep path is replaced and #old is overwritten
  // by the route's fragment.
  EXPECT_EQ(*paths_to_url(Paths::merge(ns("x", "y")), "http://127.0.0.1:8080/deep/er/page.html?q=1&r=a%20b#old"),
            "http://127.0.0.1:8080/pages/merge.html?q=1&r=a%20b#namespace=x/y");
  EXPECT_EQ(*paths_to_url(Paths::remote_package(package("zelto+s3://bucket#package=alice/data")), current),
            "zeltodesk://localhost/pages/remote-package.html#uri=zelto%2Bs3%3A%2F%2Fbucket%23package%3Dalice%2Fdata");
  // The fragment is percent-encoded by the URL Standard's fragment set.
  EXPECT_EQ(*paths_to_url(Paths::commit(ns("a b", "\"<x>`")), current),
            "zeltodesk://localhost/pages/commit.html#namespace=a%20b/%22%3Cx%3E%60");

  // A current URL that does not parse fails, because there is no base to resolve it against.
  EXPECT_EQ(paths_to_url(Paths::setup(), "not a url").error().text(), "Failed to parse Url: relative URL without a base");
  // A URL with an opaque path has no segments to replace, so it is refused as PageUrl.
  EXPECT_EQ(paths_to_url(Paths::setup(), "mailto:x").error().kind(), AppErrorKind::PageUrl);
}

TEST(PathsToUrl, RoutesSurviveTheTripThroughTheirUrl) {
  const std::vector<Paths> routes = {
      Paths::commit(ns("team", "data")),
      Paths::installed_package(ns("a b", "c/d e")),
      Paths::merge(ns("ü", "€/日本")),
      Paths::merge(ns("q\"<'>`", "x")),
      Paths::installed_packages_list(),
      Paths::setup(),
      Paths::login(host("catalog.example.com")),
      Paths::login(host("[::1]")),
      Paths::login(host("10.0.0.1")),
      // A host may hold "&" and "+", which the form decoder reads as a separator and a blank.
      Paths::login(host("catalo3package&path&pathmmit.htmlx.csv")),
      Paths::login(host("a+b.example")),
      // A package URI's text is encoded, so even "+", "&", "#" and "%" come back.
      Paths::remote_package(package("zelto+s3://bucket#package=alice/data")),
      Paths::remote_package(package("zelto+s3://b#package=a%2Bb/c%26d@h%23x&path=dir/file%20(1)%25.csv&catalog=h.io")),
      Paths::remote_package(package("zelto+s3://b#package=a/b&path=ü/€ x")),
  };
  for (const auto& route : routes) {
    // The query is kept but never read back. The route's fragment replaces #y, while for the list
    // and setup pages #y stays and url_to_paths ignores it there.
    const auto url = paths_to_url(route, "zeltodesk://localhost/index.html?x#y");
    ASSERT_TRUE(url) << route.debug();
    const auto back = url_to_paths(*url);
    ASSERT_TRUE(back) << *url << ": " << back.error().text();
    EXPECT_EQ(*back, route) << *url << " gave " << back->debug();
  }
}

// Names with the characters that the fragment's form decoding reads differently: each namespace route comes
// back from the window URL that paths_to_url builds and from the link that a template writes, resolved against
// a page as the web view resolves an href.
TEST(PathsToUrl, AwkwardNamespacesSurviveBothTheUrlAndTheLink) {
  // Each name mixes "&", "+", "%", "#", "=" and blanks; "a=b&namespace=c" checks that an encoded
  // "&" cannot smuggle in a second namespace key.
  const std::vector<Namespace> names = {
      ns("r&d+x", "data"),        ns("équipe+1 ~x", "données=v2 %ok!"), ns("a#b", "c%2Fd"),
      ns("100%", "x#y+z&w=1"),    ns("%", "%%25"),                        ns("sp ace", "tab\there"),
      ns("a=b&namespace=c", "d"), ns("+", "+"),
  };
  // The base a link is resolved against, standing for a page in the pages folder.
  const auto page = uri::Url::parse("zeltodesk://localhost/pages/installed-packages-list.html");
  ASSERT_TRUE(page);
  for (const auto& name : names) {
    for (const auto& route : {Paths::commit(name), Paths::installed_package(name), Paths::merge(name)}) {
      const auto url = paths_to_url(route, "zeltodesk://localhost/pages/commit.html#namespace=a/b");
      ASSERT_TRUE(url) << route.debug();
      const auto from_url = url_to_paths(*url);
      ASSERT_TRUE(from_url) << *url << ": " << from_url.error().text();
      EXPECT_EQ(*from_url, route) << *url << " gave " << from_url->debug();

      // Resolving the relative link may escape more fragment characters than the route did, and
      // the route must still decode to itself.
      const auto link = uri::Url::parse(route.to_string(), *page);
      ASSERT_TRUE(link) << route.to_string();
      // href() is the serialised absolute URL, the form the web view would navigate to.
      const auto from_link = url_to_paths(link->href());
      ASSERT_TRUE(from_link) << link->href() << ": " << from_link.error().text();
      EXPECT_EQ(*from_link, route) << link->href() << " gave " << from_link->debug();
    }
  }
}

}  // namespace
}  // namespace zelto::desk::routes

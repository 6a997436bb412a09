// What load_page answers when the page cannot be built: the setup page without a lineage file or
// home, the login page of a catalog host without a login (returning to the page asked for), the
// error page for everything else (with a login button for Auth and S3 failures naming a host),
// and a rejected call when the answer itself cannot be made.
#include "app/commands/load_page.hpp"
#include "fixture.hpp"

namespace zelto::desk::pages::test {
namespace {

// Content of the single-file packages these tests seed.
const Files kOneFile = {{"data.csv", "a,b\n1,2\n"}};

class FallbacksTest : public PagesTest {
 protected:
  // The error page's message and the labels and links of its buttons.
  struct ErrorView {
    std::string message;
    std::vector<std::string> labels;
    std::optional<std::string> login_link;
  };
  // Parses an error page and checks its title, its message's test id and the fixed roles of its
  // buttons: refresh first, .zelto second and primary last. The login link is the href of any
  // anchor starting with "login.html", and every anchor is assumed to have an href.
  static ErrorView error_page(const Reply& r) {
    EXPECT_TRUE(r.ok) << r.text;
    HtmlDoc doc(r.text);
    ErrorView v;
    const auto page = doc.root().first("div", "zel-page-error");
    EXPECT_TRUE(page) << r.text;
    if (!page) return v;
    EXPECT_EQ(page->first("h1", "title")->text(), "Something went wrong!");
    const auto message = page->first("p", "message");
    EXPECT_EQ(message->attr("data-testid"), "error-msg");
    v.message = message->text();
    const auto group = page->first("div", "button-group");
    v.labels = button_labels(*group);
    for (const auto& a : group->all("a")) {
      if (a.attr("href")->starts_with("login.html")) v.login_link = a.attr("href");
    }
    const auto buttons = group->all("button");
    EXPECT_TRUE(buttons.front().has_class("js-refresh"));
    EXPECT_TRUE(buttons[1].has_class("js-debug-dot-zelto"));
    EXPECT_TRUE(buttons.back().has_class("primary"));
    return v;
  }

  // A package of the catalog host, installed with the host's login; gives its namespace.
  Namespace catalog_package(std::string& bucket) {
    login_to_catalog();
    bucket = make_bucket();
    const auto ns = ns_of("cat/pkg");
    const std::string hash = seed(bucket, ns, kOneFile);
    install(package_uri(bucket, ns, hash, std::nullopt, catalog().host()), {"data.csv"});
    return ns;
  }
};

// Buttons of an error page without a login; kFourButtons adds "Login" before "Go home" when a host
// is named.
const std::vector<std::string> kThreeButtons = {"Reload page", "Open .zelto directory", "Go home"};
const std::vector<std::string> kFourButtons = {"Reload page", "Open .zelto directory", "Login", "Go home"};

// Logs are cleared for each location, so each load must log its own event. The setup page proposes
// profile/Zeltodesk as the home.
TEST_F(FallbacksTest, WithoutALineageFileEveryPageIsTheSetupPage) {
  for (const std::string& location : {page_location("installed-packages-list.html"),
                                     package_location("installed-package.html", ns_of("a/b")),
                                     package_location("commit.html", ns_of("a/b"))}) {
    SCOPED_TRACE(location);
    logs.clear();
    Reply r = load(location);
    ASSERT_TRUE(r.ok) << r.text;
    HtmlDoc doc(r.text);
    ASSERT_TRUE(doc.root().first("div", "zel-page-setup")) << r.text;
    EXPECT_EQ(doc.root().first("input", "input")->attr("value"), (profile / "Zeltodesk").string());
    EXPECT_TRUE(logs.contains(log::Level::Error, kCommands, "Lineage file is required"));
  }
  // Showing the setup page never creates the lineage file.
  EXPECT_FALSE(fs::exists(paths::lineage_file(root)));
}

TEST_F(FallbacksTest, ALineageFileWithoutAHomeIsTheSetupPageToo) {
  // A lineage file whose home is the empty string counts as missing, with the same event as no
  // file.
  testing::write_text(paths::lineage_file(root), R"({"packages": {}, "home": ""})");
  Reply r = load(page_location("installed-packages-list.html"));
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(HtmlDoc(r.text).root().first("div", "zel-page-setup")) << r.text;
  EXPECT_TRUE(logs.contains(log::Level::Error, kCommands, "Lineage file is required"));
}

TEST_F(FallbacksTest, WithoutALoginForTheCatalogHostTheLoginPageCarriesTheLocation) {
  set_home();
  std::string bucket;
  const auto ns = catalog_package(bucket);
  // Removing the auth folder drops the login for the catalog host while the package stays
  // installed.
  fs::remove_all(auth_dir());
  // The extra "&x='a&b'" checks that the location comes back literally as the hidden input's
  // value.
  const std::string location = package_location("installed-package.html", ns) + "&x='a&b'";
  Reply r = load(location);
  ASSERT_TRUE(r.ok) << r.text;
  HtmlDoc doc(r.text);
  const auto form = doc.root().first("form", "form");
  ASSERT_TRUE(form) << r.text;
  const auto inputs = form->all("input");
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0].attr("name"), "host");
  EXPECT_EQ(inputs[0].attr("value"), catalog().host().to_string());
  EXPECT_EQ(inputs[1].attr("name"), "location");
  EXPECT_EQ(inputs[1].attr("value"), location);
  EXPECT_EQ(inputs[2].attr("name"), "code");
  EXPECT_TRUE(logs.contains(log::Level::Error, kCommands, "Login is required"));

  // Logging in again makes the same page load.
  login_to_catalog();
  Reply again = load(location);
  EXPECT_TRUE(HtmlDoc(again.text).root().first("div", "zel-page-installed-package")) << again.text;
}

TEST_F(FallbacksTest, ACredentialsRefreshThatFailsOffersTheHostsLogin) {
  set_home();
  std::string bucket;
  const auto ns = catalog_package(bucket);
  // The stored credentials have run out and the registry refuses new ones.
  testing::write_text(auth_dir() / "credentials.json",
                      R"({"access_key":"ASIAEXPIRED","secret_key":"s","token":"t","expires_at":"2001-01-01T00:00:00Z"})");
  catalog().set_fault("credentials", {{"status", 503}});
  const auto v = error_page(load(package_location("installed-package.html", ns)));
  // The refusal reaches the page inside the S3 failure of the client that needed the credentials.
  EXPECT_NE(v.message.find("Authentication failed for " + catalog().host().to_string() + ": "), std::string::npos)
      << v.message;
  EXPECT_EQ(v.labels, kFourButtons);
  EXPECT_EQ(v.login_link, "login.html#host=" + catalog().host().to_string());
  EXPECT_TRUE(logs.contains(log::Level::Error, kCommands, v.message));
}

TEST_F(FallbacksTest, AnS3FailureOffersALoginOnlyWhenItNamesAHost) {
  set_home();
  std::string catalog_bucket;
  const auto with_host = catalog_package(catalog_bucket);
  // Deleting the latest pointer makes loading the package page fail with an S3 error.
  delete_object(catalog_bucket, ".zelto/named_packages/cat/pkg/latest");
  const auto named = error_page(load(package_location("installed-package.html", with_host)));
  // "Some(" marks an S3 error that names a host, and "None: " one that names none. Only the first
  // gets the Login button.
  EXPECT_TRUE(named.message.starts_with("Zelto error: S3 error for Some(")) << named.message;
  EXPECT_EQ(named.labels, kFourButtons);
  EXPECT_EQ(named.login_link, "login.html#host=" + catalog().host().to_string());

  const std::string bucket = make_bucket();
  const auto plain = ns_of("plain/pkg");
  install(package_uri(bucket, plain, seed(bucket, plain, kOneFile)), {});
  delete_object(bucket, ".zelto/named_packages/plain/pkg/latest");
  const auto unnamed = error_page(load(package_location("installed-package.html", plain)));
  EXPECT_TRUE(unnamed.message.starts_with("Zelto error: S3 error for None: ")) << unnamed.message;
  EXPECT_EQ(unnamed.labels, kThreeButtons);
  EXPECT_FALSE(unnamed.login_link);
}

// Each row fails in routing or in parsing the location. The cases show that page names are
// case-sensitive, login.html needs a non-empty host, and a namespace needs a slash.
TEST_F(FallbacksTest, LocationsThatNameNoPageEndOnTheErrorPageWithoutReadingData) {
  // No data.json: a location the routes refuse is not a missing lineage.
  struct Case {
    std::string location;
    std::string message;
  };
  const std::vector<Case> cases = {
      {page_location("nope.html"), "Page not found: nope.html"},
      {page_location("Commit.html", "namespace=a/b"), "Page not found: Commit.html"},
      {page_location("login.html"), "Failed to parse page Url: " + page_location("login.html")},
      {page_location("login.html", "host="), "Failed to parse "},
      {page_location("commit.html", "namespace=ab"), "Zelto error: Invalid namespace: Failed to parse namespace"},
      {page_location("merge.html", "other=1"), "Failed to parse missing field `namespace`"},
      {page_location("remote-package.html", "uri=zelto+s3://b#package=a/b"), "Zelto error: "},
      {"not a url", "Failed to parse Url: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    const auto v = error_page(load(c.location));
    EXPECT_TRUE(v.message.starts_with(c.message)) << v.message;
    EXPECT_EQ(v.labels, kThreeButtons);
  }
  // None of these loads creates the lineage file.
  EXPECT_FALSE(fs::exists(paths::lineage_file(root)));
}

TEST_F(FallbacksTest, ADefaultCatalogHostThatIsNoHostFailsEveryPageWithCatalogLinks) {
  set_home();
  std::string bucket;
  const auto own_host = catalog_package(bucket);  // its remote names its own catalog host
  const auto plain = ns_of("plain/pkg");
  const std::string plain_bucket = make_bucket();
  install(package_uri(plain_bucket, plain, seed(plain_bucket, plain, kOneFile)), {});
  // An unparsable default catalog host fails every page with catalog links. This includes the
  // commit page of a package installed without the catalog host.
  set_default_catalog_host_text("not a host");
  for (const auto& location :
       {page_location("installed-packages-list.html"), package_location("installed-package.html", own_host),
        package_location("commit.html", plain), package_location("merge.html", own_host)}) {
    SCOPED_TRACE(location);
    const auto v = error_page(load(location));
    EXPECT_TRUE(v.message.starts_with("Zelto error: Invalid host: ")) << v.message;
    EXPECT_EQ(v.labels, kThreeButtons);
  }
  // Pages without catalog links do not read the setting.
  EXPECT_TRUE(HtmlDoc(load(page_location("setup.html")).text).root().first("div", "zel-page-setup"));
}

// The same not-installed message and the three buttons appear on each page that takes a namespace.
TEST_F(FallbacksTest, ANamespaceThatIsNotInstalledEndsOnTheErrorPage) {
  set_home();
  for (const char* file : {"installed-package.html", "commit.html", "merge.html"}) {
    SCOPED_TRACE(file);
    const auto v = error_page(load(package_location(file, ns_of("no/such"))));
    EXPECT_EQ(v.message, "Zelto error: The given package is not installed: no/such");
    EXPECT_EQ(v.labels, kThreeButtons);
  }
}

TEST_F(FallbacksTest, AnErrorTextIsShownLiterally) {
  set_home();
  const auto v = error_page(load(page_location("<b>&'\".html")));
  // The message shows the location's percent-encoded form as text. The markup characters left in
  // it are not read as elements.
  EXPECT_EQ(v.message, "Page not found: %3Cb%3E&'%22.html");
}

TEST_F(FallbacksTest, WithoutAProfileFolderTheCallIsRejected) {
  // Without a profile folder the call is handled but not ok, and its text is the shell's "unknown
  // path" error, for setup.html as for any other page.
  h.desktop.profile = std::nullopt;
  for (const std::string& location : {page_location("setup.html"), page_location("installed-packages-list.html")}) {
    Reply r = load(location);
    EXPECT_TRUE(r.handled);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, AppError::shell("unknown path").text());
  }
}

TEST_F(FallbacksTest, AFallbackPageThatCannotBeRenderedRejectsTheCall) {
  // All three standard fallbacks are replaced by renderers that fail.
  auto fallbacks = commands::FallbackPages::standard();
  const auto broken = AppError::template_error("the engine refused");
  fallbacks.setup = [&](fs::path, Globals) -> AppResult<std::string> { return app_fail(broken); };
  fallbacks.error = [&](std::optional<Host>, AppError, Globals) -> AppResult<std::string> { return app_fail(broken); };
  fallbacks.login = [&](std::optional<std::string>, Host, Globals) -> AppResult<std::string> { return app_fail(broken); };

  // No data.json: the setup page is asked for.
  auto setup = commands::load_page_with(model, h.globals, *h.app, page_location("installed-packages-list.html"), fallbacks);
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error(), "Failed rendering template: the engine refused");
  auto error = commands::load_page_with(model, h.globals, *h.app, page_location("nope.html"), fallbacks);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), "Failed rendering template: the engine refused");

  set_home();
  std::string bucket;
  const auto ns = catalog_package(bucket);
  fs::remove_all(auth_dir());
  auto login = commands::load_page_with(model, h.globals, *h.app, package_location("commit.html", ns), fallbacks);
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error(), "Failed rendering template: the engine refused");

  // A page that loads needs no fallback.
  auto fine = commands::load_page_with(model, h.globals, *h.app, page_location("setup.html"), fallbacks);
  EXPECT_TRUE(fine);
}

}  // namespace
}  // namespace zelto::desk::pages::test

// Which page answers for which failure of the page loader, with its event and the catalog host the
// error page offers a login for.
#include <gtest/gtest.h>

#include "uri/host_parser.hpp"
#include "app/commands/load_page.hpp"
#include "log_capture.hpp"

namespace zelto::desk::commands {
namespace {

// The last fallback that was invoked and its arguments. Each lambda overwrites the whole struct,
// so fields that page does not take stay empty and can be compared.
struct Called {
  std::string page;  // "setup", "login" or "error"
  std::optional<std::string> location;
  std::optional<Host> host;
  std::string error_text;
  std::filesystem::path home;
};

// The lambdas capture `called` by reference, so the returned pages must not outlive it. Each
// returns a fixed page text in place of rendering.
FallbackPages recording(Called& called) {
  FallbackPages f;
  f.setup = [&](std::filesystem::path home, Globals) -> AppResult<std::string> {
    called = {"setup", std::nullopt, std::nullopt, "", std::move(home)};
    return std::string("setup page");
  };
  f.login = [&](std::optional<std::string> location, Host host, Globals) -> AppResult<std::string> {
    called = {"login", std::move(location), std::move(host), "", {}};
    return std::string("login page");
  };
  f.error = [&](std::optional<Host> host, AppError error, Globals) -> AppResult<std::string> {
    called = {"error", std::nullopt, std::move(host), error.text(), {}};
    return std::string("error page");
  };
  return f;
}

// Each row names the page fallback_page must choose, the host passed to it, and the event it must
// log.
TEST(FallbackChoice, EachFailureGetsItsPageEventAndLoginHost) {
  const Host h = *zelto::uri::host_from_text("catalog.example.org");
  const S3ErrorKind get{S3ErrorKind::Kind::GetObject, "NoSuchKey"};
  const AuthErrorKind refresh{AuthErrorKind::Kind::CredentialsRefresh, "503"};
  struct Case {
    std::string name;
    AppError error;
    std::string page;
    std::optional<Host> host;
    std::string event;  // empty: the error's text
  };
  // A login-required error without a host falls to the error page, not the login page. The
  // registry-URL login error goes there with no host even though it was built from one. Auth
  // errors pass their host on, and S3 errors pass theirs on only when they name one.
  const std::vector<Case> cases = {
      {"lineage missing", AppError::zelto(Error(ErrorKind::LineageMissing)), "setup", std::nullopt,
       "Lineage file is required"},
      {"home missing", AppError::zelto(Error(ErrorKind::LineageMissingHome)), "setup", std::nullopt,
       "Lineage file is required"},
      {"login naming a host", AppError::zelto(Error::login_required(h)), "login", h, "Login is required"},
      {"login naming no host", AppError::zelto(Error::login_required(std::nullopt)), "error", std::nullopt, ""},
      {"auth", AppError::zelto(Error::auth(h, refresh)), "error", h, ""},
      {"s3 naming a host", AppError::zelto(Error::s3(h, get)), "error", h, ""},
      {"s3 naming no host", AppError::zelto(Error::s3(std::nullopt, get)), "error", std::nullopt, ""},
      {"registry URL, whose text names the host", AppError::zelto(Error::login_required_registry_url(h)), "error",
       std::nullopt, ""},
      {"not installed", AppError::zelto(Error::package_not_installed(*Namespace::parse("a/b"))), "error",
       std::nullopt, ""},
      {"page not found", AppError::page_not_found("x.html"), "error", std::nullopt, ""},
  };
  const std::filesystem::path home = "/home/u/Zeltodesk";
  const std::string location = "zeltodesk://localhost/pages/commit.html#namespace=a/b";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zelto::testing::LogCapture logs;
    Called called;
    // The same home, location and empty Globals go in for every row. The checks below show that
    // home reaches only setup, the location only login, and the error text only the error page.
    auto page = fallback_page(c.error, home, Globals{}, location, recording(called));
    ASSERT_TRUE(page);
    EXPECT_EQ(called.page, c.page);
    EXPECT_EQ(called.host, c.host);
    if (c.page == "setup") {
      EXPECT_EQ(called.home, home);
    } else if (c.page == "login") {
      EXPECT_EQ(called.location, location);
    } else {
      EXPECT_EQ(called.error_text, c.error.text());
    }
    // An empty expected event means the logged event is the error's own text.
    const std::string event = c.event.empty() ? c.error.text() : c.event;
    EXPECT_TRUE(logs.contains(log::Level::Error, "zelto_desk::commands", event));
    // Exactly one record is logged per fallback, so the chosen page logs nothing of its own here.
    EXPECT_EQ(logs.records().size(), 1u);
  }
}

}  // namespace
}  // namespace zelto::desk::commands

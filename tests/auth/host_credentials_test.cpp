// Credentials for a catalog host: stored while valid, else refreshed with the host's tokens.
#include <gtest/gtest.h>

#include "auth/host_credentials.hpp"
#include "auth/login.hpp"
#include "auth_fixture.hpp"
#include "faulty_storage.hpp"
#include "json/rfc3339.hpp"

namespace zelto::auth::test {
namespace {

using log::Level;

// Dereferences the strict RFC 3339 parse unchecked; every input here is well formed.
UtcTime at(std::string_view text) { return *json::parse_rfc3339_strict(text); }

// Adds writers for the two auth files and builders for expected events of the auth and file
// targets, so a test can compare events() against a full ordered list.
class HostCredentialsTest : public AuthServerTest {
 protected:
  // The refresh token is always "r", and the default expiry lies ahead; the expired-token test
  // shows the expiry is not checked before the token is sent.
  void store_tokens(std::string_view access_token, std::string_view expires_at = "2030-01-01T00:00:00Z") {
    write(tokens_file(), std::string(R"({"access_token":")") + std::string(access_token) +
                             R"(","refresh_token":"r","expires_at":")" + std::string(expires_at) + "\"}");
  }
  // The OLD- values tell stored credentials apart from the ones the server hands out.
  void store_credentials(std::string_view expires_at) {
    write(credentials_file(), std::string(R"({"access_key":"OLD-K","secret_key":"OLD-S","token":"OLD-T","expires_at":")") +
                                  std::string(expires_at) + "\"}");
  }
  Event auth_event(Level level, std::string message) const { return {level, std::string(kAuth), std::move(message)}; }
  Event file_event(Level level, std::string message) const { return {level, std::string(kFiles), std::move(message)}; }
};

// With the system clock the far-ahead expiry keeps the record valid, so the file is returned as
// is, no request is made and the file is left byte for byte unchanged.
TEST_F(HostCredentialsTest, ValidStoredCredentialsServeWithoutARequest) {
  store_credentials("2200-01-01T00:00:00Z");
  const std::string before = read(credentials_file());
  auto c = get_or_refresh_credentials(root.path(), http, host(), SystemClock::instance());
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(*c, (Credentials{"OLD-K", "OLD-S", "OLD-T", at("2200-01-01T00:00:00Z")}));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(read(credentials_file()), before);
  const std::vector<Event> expected = {
      auth_event(Level::Info, "⏳ Getting or refreshing credentials for " + name()),
      file_event(Level::Debug, "⏳ Reading credentials from " + quoted(credentials_file())),
      file_event(Level::Debug, "✔️ Successfully read valid credentials"),
      auth_event(Level::Debug, "✔️ Found valid credentials for " + name()),
  };
  EXPECT_EQ(events(), expected);
}

// Expired credentials fall through to the tokens file, and its access token is sent even though
// the tokens' own expiry has passed.
TEST_F(HostCredentialsTest, ExpiredCredentialsAreRefreshedWithTheStoredAccessToken) {
  store_credentials("2020-01-01T00:00:00Z");
  store_tokens("stored-access", "2000-01-01T00:00:00Z");  // expired tokens are still used
  server.set_tokens("stored-access", "x", 0);
  auto c = get_or_refresh_credentials(root.path(), http, host(), SystemClock::instance());
  ASSERT_TRUE(c) << c.error().message();
  // The file holds exactly what serialize() gives; the server's expiration, sent with a +01:00
  // offset, is stored as the same instant in UTC.
  EXPECT_EQ(*c->serialize(), kCredentialsJson);
  EXPECT_EQ(read(credentials_file()), kCredentialsJson);
  // The credentials file is readable only by its owner and the folder only enterable by its owner;
  // entries() shows no temporary file is left beside them.
  EXPECT_EQ(mode(credentials_file()), 0600u);
  EXPECT_EQ(mode(auth_dir()), 0700u);
  EXPECT_EQ(entries(), (std::vector<std::string>{"credentials.json", "tokens.json"}));

  const auto sent = server.requests();
  // The config document is fetched first, since it names the registry, then get_credentials is
  // called on the registry with the stored access token as a bearer token.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/config.json");
  EXPECT_EQ(sent[1].path, "/api/auth/get_credentials");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer stored-access");

  // The full order: read credentials, find them expired, read tokens, refresh, write the file,
  // then report success at both levels.
  const std::vector<Event> expected = {
      auth_event(Level::Info, "⏳ Getting or refreshing credentials for " + name()),
      file_event(Level::Debug, "⏳ Reading credentials from " + quoted(credentials_file())),
      file_event(Level::Warn, "❌ Credentials have expired"),
      auth_event(Level::Info, "❌ No existing credentials found for " + name()),
      file_event(Level::Debug, "⏳ Reading auth tokens from " + quoted(tokens_file())),
      file_event(Level::Debug, "✔️ Successfully read tokens"),
      auth_event(Level::Info, "⏳ Refreshing credentials using existing tokens for " + name()),
      auth_event(Level::Debug, "⏳ Refreshing credentials for host " + name()),
      file_event(Level::Debug, "⏳ Writing credentials to " + quoted(credentials_file())),
      file_event(Level::Debug, "✔️ Successfully wrote credentials: " + quoted(credentials_file())),
      auth_event(Level::Debug, "✔️ Successfully refreshed credentials in " + quoted(auth_dir())),
      auth_event(Level::Info, "✔️ Successfully refreshed credentials for " + name()),
  };
  EXPECT_EQ(events(), expected);

  // A second call before the new expiry makes no request.
  server.clear_requests();
  logs.clear();
  // The freshly stored credentials are now valid, so the second call reads them from disk and
  // makes no request.
  auto again = get_or_refresh_credentials(root.path(), http, host(), SystemClock::instance());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *c);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(logs.contains(Level::Debug, kAuth, "✔️ Found valid credentials for " + name()));
}

// The +02:00 expiry is the clock's exact instant, so it counts as expired and a refresh makes two
// requests; one nanosecond later the stored record is used with no request.
TEST_F(HostCredentialsTest, CredentialsThatExpireNowCountAsExpired) {
  store_credentials("2025-04-11T12:20:30+02:00");
  store_tokens("access-token-a1");
  FixedClock now(at("2025-04-11T10:20:30Z"));
  auto refreshed = get_or_refresh_credentials(disk_storage(), root.path(), http, host(), now);
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  EXPECT_EQ(server.requests().size(), 2u);

  store_credentials("2025-04-11T10:20:30.000000001Z");
  server.clear_requests();
  auto stored = get_or_refresh_credentials(disk_storage(), root.path(), http, host(), now);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_key, "OLD-K");
  EXPECT_TRUE(server.requests().empty());
}

// With no credentials file and with an expired one alike, missing tokens give LoginRequired
// carrying the host, and the last event is the warning.
TEST_F(HostCredentialsTest, WithoutTokensALoginIsRequired) {
  for (bool expired_credentials : {false, true}) {
    if (expired_credentials) store_credentials("2020-01-01T00:00:00Z");
    logs.clear();
    auto c = get_or_refresh_credentials(root.path(), http, host(), SystemClock::instance());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind(), ErrorKind::LoginRequired);
    EXPECT_EQ(c.error().host(), host());
    EXPECT_EQ(c.error().message(), "Failed to get access token: Some(" + host().debug() + ")");
    EXPECT_TRUE(logs.contains(Level::Debug, kFiles, "⏳ Reading auth tokens from " + quoted(tokens_file())));
    EXPECT_TRUE(logs.contains(Level::Debug, kFiles, "No tokens file found"));
    EXPECT_EQ(events().back(), auth_event(Level::Warn, "❌ No tokens found for " + name() + ", login required"));
  }
  // No request, nothing written.
  EXPECT_TRUE(server.requests().empty());
  // Only the file the second pass stored exists: no tokens file and no credentials were written.
  EXPECT_EQ(entries(), (std::vector<std::string>{"credentials.json"}));
}

// When nothing is stored, the auth folder itself is never created.
TEST_F(HostCredentialsTest, WithoutAnyFileNothingIsCreated) {
  auto c = get_or_refresh_credentials(root.path(), http, host(), SystemClock::instance());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), ErrorKind::LoginRequired);
  EXPECT_FALSE(fs::exists(root.path() / ".auth"));
  EXPECT_TRUE(logs.contains(Level::Warn, kFiles, "No credentials file found"));
  EXPECT_TRUE(logs.contains(Level::Info, kAuth, "❌ No existing credentials found for " + name()));
}

// A credentials file that fails to parse is an Auth error of kind CredentialsRead and stops the
// call before the tokens are read; each call fails the same way and leaves the file alone.
TEST_F(HostCredentialsTest, UnreadableCredentialsFailEveryCallAndTheTokensAreNotTried) {
  store_tokens("access-token-a1");
  write(credentials_file(), "{not json");
  for (int call = 0; call < 2; ++call) {
    logs.clear();
    auto c = get_or_refresh_credentials(root.path(), http, host(), SystemClock::instance());
    ASSERT_FALSE(c);
    const std::string cause = "JSON error: key must be a string at line 1 column 2";
    EXPECT_EQ(c.error().kind(), ErrorKind::Auth);
    ASSERT_TRUE(c.error().auth_kind());
    EXPECT_EQ(c.error().auth_kind()->kind, AuthErrorKind::Kind::CredentialsRead);
    EXPECT_EQ(c.error().message(), "Authentication failed for " + name() + ": Failed to read credentials: " + cause);
    EXPECT_EQ(events().back(),
              auth_event(Level::Warn, "❌ Failed to read credentials for " + name() + ": " + cause));
    EXPECT_FALSE(logs.contains(Level::Debug, kFiles, "⏳ Reading auth tokens from " + quoted(tokens_file())));
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(read(credentials_file()), "{not json");

  // A folder in the file's place is an Io failure, reported the same way.
  fs::remove(credentials_file());
  // A folder in the file's place gives the same kind with an IO cause: the system's text for
  // EISDIR followed by its errno number.
  fs::create_directory(credentials_file());
  auto c = get_or_refresh_credentials(root.path(), http, host(), SystemClock::instance());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().auth_kind()->kind, AuthErrorKind::Kind::CredentialsRead);
  EXPECT_EQ(c.error().message(), "Authentication failed for " + name() + ": Failed to read credentials: IO error: " +
                                     std::string(std::strerror(EISDIR)) + " (os error 21)");
}

// Tokens that fail to parse give TokensRead with the JSON reader's message as the cause; a bare
// string is shown as <withheld>, and the secret appears in no log message or debug form.
TEST_F(HostCredentialsTest, UnreadableTokensAreTokensRead) {
  struct Case {
    const char* file;
    std::string cause;
  };
  const Case cases[] = {
      {"", "JSON error: EOF while parsing a value at line 1 column 0"},
      {R"({"access_token":"a","refresh_token":"r"})", "JSON error: missing field `expires_at` at line 1 column 40"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":"yesterday"})",
       "JSON error: input contains invalid characters at line 1 column 64"},
      // The reader would name the string it found; from a tokens file that is a secret.
      {R"("TOKEN-SECRET")", "JSON error: invalid type: string <withheld>, expected struct Tokens at line 1 column 14"},
  };
  for (const auto& c : cases) {
    write(tokens_file(), c.file);
    logs.clear();
    auto r = get_or_refresh_credentials(root.path(), http, host(), SystemClock::instance());
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().auth_kind()->kind, AuthErrorKind::Kind::TokensRead);
    EXPECT_EQ(r.error().message(), "Authentication failed for " + name() + ": Failed to read tokens: " + c.cause);
    EXPECT_EQ(events().back(), auth_event(Level::Warn, "❌ Failed to read tokens for " + name() + ": " + c.cause));
    EXPECT_EQ(all_texts({r.error().debug()}).find("TOKEN-SECRET"), std::string::npos);
  }
  fs::remove(tokens_file());
  // A folder in the tokens file's place gives TokensRead with an IO cause, and still no request is
  // sent.
  fs::create_directory(tokens_file());
  auto r = get_or_refresh_credentials(root.path(), http, host(), SystemClock::instance());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().auth_kind()->kind, AuthErrorKind::Kind::TokensRead);
  EXPECT_EQ(r.error().message(), "Authentication failed for " + name() + ": Failed to read tokens: IO error: " +
                                     std::string(std::strerror(EISDIR)) + " (os error 21)");
  EXPECT_TRUE(server.requests().empty());
}

// Any failure of either request, or of decoding its reply, is CredentialsRefresh carrying the HTTP
// client's cause; a 401 or 403 from the registry is not LoginRequired, and both stored files stay
// as they were.
TEST_F(HostCredentialsTest, EveryFailedRefreshIsCredentialsRefreshAndKeepsTheFiles) {
  store_credentials("2020-01-01T00:00:00Z");
  store_tokens("access-token-a1");
  const std::string before = read(credentials_file());
  const std::string config = "https://" + name() + "/config.json";
  const std::string creds = "https://" + server.registry_name() + "/api/auth/get_credentials";
  struct Case {
    const char* endpoint;
    nlohmann::json fault;
    std::string cause;
  };
  const Case cases[] = {
      {"config", {{"status", 500}},
       "HTTP client error: HTTP status server error (500 Internal Server Error) for url (" + config + ")"},
      {"config", {{"replace", {{"registryUrl", "https://10.0.0.1/"}}}},
       "Failed to get registry URL from " + name() + ". Does " + name() + "/config.json have it?"},
      {"config", {{"body", "{}"}}, "HTTP client error: error decoding response body"},
      // The registry refuses the stored access token: not LoginRequired.
      {"credentials", {{"status", 401}},
       "HTTP client error: HTTP status client error (401 Unauthorized) for url (" + creds + ")"},
      {"credentials", {{"status", 403}},
       "HTTP client error: HTTP status client error (403 Forbidden) for url (" + creds + ")"},
      {"credentials", {{"omit", {"Expiration"}}}, "HTTP client error: error decoding response body"},
      {"credentials", {{"body", ""}}, "HTTP client error: error decoding response body"},
      {"credentials", {{"truncate", true}}, "HTTP client error: request or response body error"},
      {"credentials", {{"drop", true}}, "HTTP client error: error sending request for url (" + creds + ")"},
  };
  for (const auto& c : cases) {
    // Clears the fault and the requests of the previous case so that each case starts alone.
    server.reset();
    server.set_fault(c.endpoint, c.fault);
    logs.clear();
    auto r = get_or_refresh_credentials(root.path(), http, host(), SystemClock::instance());
    ASSERT_FALSE(r) << c.cause;
    EXPECT_EQ(r.error().kind(), ErrorKind::Auth);
    EXPECT_EQ(r.error().auth_kind()->kind, AuthErrorKind::Kind::CredentialsRefresh);
    EXPECT_EQ(r.error().message(), "Authentication failed for " + name() + ": Failed to refresh credentials: " + c.cause);
    // The debug form nests the host's debug form and the quoted cause inside Auth(...).
    EXPECT_EQ(r.error().debug(), "Auth(" + host().debug() + ", CredentialsRefresh(" + debug_quote(c.cause) + "))");
    EXPECT_EQ(events().back(),
              auth_event(Level::Warn, "❌ Failed to refresh credentials for " + name() + ": " + c.cause));
    EXPECT_EQ(read(credentials_file()), before) << c.cause;
    EXPECT_EQ(entries(), (std::vector<std::string>{"credentials.json", "tokens.json"})) << c.cause;
  }
}

TEST_F(HostCredentialsTest, AFailedWriteOfTheRefreshIsCredentialsRefresh) {
  store_tokens("access-token-a1");
  testing::FaultyStorage storage;
  // The first rename onto credentials.json fails, and the injected failure surfaces as EIO; the
  // refresh reports it as CredentialsRefresh, and entries() shows no credentials file or leftover
  // is left behind.
  storage.fail_nth(storage::Op::Rename, 1, testing::FaultyStorage::file(credentials_file()));
  auto r = get_or_refresh_credentials(storage, root.path(), http, host(), SystemClock::instance());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().auth_kind()->kind, AuthErrorKind::Kind::CredentialsRefresh);
  EXPECT_EQ(r.error().message(), "Authentication failed for " + name() +
                                     ": Failed to refresh credentials: IO error: " + std::strerror(EIO) +
                                     " (os error 5)");
  EXPECT_FALSE(fs::exists(credentials_file()));
  EXPECT_EQ(entries(), (std::vector<std::string>{"tokens.json"}));
}

// The server's keys, an empty session token included, pass through unchanged; expires_at is the
// server's 900 seconds counted from about the time of the request, checked within a window of ten
// seconds on either side.
TEST_F(HostCredentialsTest, CredentialsForTheS3ServerComeThroughUnchanged) {
  // The server can hand out any keys, such as those of a loopback S3 server's user.
  server.set_credentials("AKIAMOTOUSER0000001", "moto/secret+key", "");
  server.set_expires_in(std::chrono::seconds(900));
  store_tokens("access-token-a1");
  const auto before = std::chrono::system_clock::now();
  auto c = get_or_refresh_credentials(root.path(), http, host(), SystemClock::instance());
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->access_key, "AKIAMOTOUSER0000001");
  EXPECT_EQ(c->secret_key, "moto/secret+key");
  EXPECT_EQ(c->token, "");
  EXPECT_GT(c->expires_at, before + std::chrono::seconds(890));
  EXPECT_LT(c->expires_at, before + std::chrono::seconds(910));
}

}  // namespace
}  // namespace zelto::auth::test

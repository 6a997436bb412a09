// Login with a code and the credentials refresh, against the catalog test server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "auth/auth_files.hpp"
#include "auth/host_credentials.hpp"
#include "auth/login.hpp"
#include "auth_fixture.hpp"
#include "faulty_storage.hpp"

namespace zelto::auth::test {
namespace {

using log::Level;
using Op = storage::Op;

class LoginTest : public AuthServerTest {};

// A full login: the server accepts only the code set here, and login must then write both files
// owner-only, leave exactly those two entries, send four requests in order, log twelve events and
// keep every secret out of all captured text.
TEST_F(LoginTest, ALoginStoresTheTokensAndTheFirstCredentials) {
  server.set_code("the code");
  ASSERT_TRUE(login(root.path(), http, host(), "the code"));

  EXPECT_EQ(read(tokens_file()), kTokensJson);
  EXPECT_EQ(read(credentials_file()), kCredentialsJson);
  // Files are expected at 0600 and both the host folder and the .auth folder at 0700, so only the
  // owner can read or list them.
  EXPECT_EQ(mode(tokens_file()), 0600u);
  EXPECT_EQ(mode(credentials_file()), 0600u);
  EXPECT_EQ(mode(auth_dir()), 0700u);
  EXPECT_EQ(mode(root.path() / ".auth"), 0700u);
  // Only the two record files may remain, so any leftover entry from writing them would fail this
  // check.
  EXPECT_EQ(entries(), (std::vector<std::string>{"credentials.json", "tokens.json"}));

  // Four requests: configuration, code exchange, configuration again, credentials.
  const auto sent = server.requests();
  // The order is fixed: the registry is looked up, the code is exchanged, the registry is looked
  // up again, and then credentials are fetched.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].path, "/config.json");
  // The configuration is asked of the catalog host itself, while the token and credentials calls
  // go to the registry name that the configuration gives.
  EXPECT_EQ(sent[0].host, name());
  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_EQ(sent[1].path, "/api/token");
  EXPECT_EQ(sent[1].host, server.registry_name());
  // The code travels as a form field, where a space is encoded as "+".
  EXPECT_EQ(sent[1].body, "refresh_token=the+code");
  // A second configuration fetch happens because the credentials step looks up the registry on its
  // own rather than reusing the one from the token step.
  EXPECT_EQ(sent[2].path, "/config.json");
  EXPECT_EQ(sent[3].path, "/api/auth/get_credentials");
  EXPECT_EQ(sent[3].host, server.registry_name());
  // The credentials call is authorized with the access token from the token reply, not with the
  // login code.
  EXPECT_EQ(sent[3].header("Authorization"), "Bearer access-token-a1");
  // Each request must carry exactly one User-Agent header, so a duplicated header would count 2
  // and fail.
  for (const auto& r : sent) EXPECT_EQ(r.header_count("User-Agent"), 1u);

  const std::string dir = quoted(auth_dir());
  // The tokens are saved before the credentials are refreshed, and each kFiles write event sits
  // between the kAuth start and success events of its step.
  const std::vector<Event> expected = {
      {Level::Info, std::string(kAuth), "⏳ Logging in to host " + name() + " with refresh token"},
      {Level::Debug, std::string(kAuth), "⏳ Getting auth tokens for host " + name()},
      {Level::Debug, std::string(kAuth), "✔️ Successfully retrieved auth tokens"},
      {Level::Debug, std::string(kAuth), "⏳ Saving tokens for host " + name()},
      {Level::Debug, std::string(kFiles), "⏳ Writing auth tokens to " + quoted(tokens_file())},
      {Level::Debug, std::string(kFiles), "✔️ Successfully wrote tokens: " + quoted(tokens_file())},
      {Level::Debug, std::string(kAuth), "✔️ Successfully saved tokens to the " + dir},
      {Level::Debug, std::string(kAuth), "⏳ Refreshing credentials for host " + name()},
      {Level::Debug, std::string(kFiles), "⏳ Writing credentials to " + quoted(credentials_file())},
      {Level::Debug, std::string(kFiles), "✔️ Successfully wrote credentials: " + quoted(credentials_file())},
      {Level::Debug, std::string(kAuth), "✔️ Successfully refreshed credentials in " + dir},
      {Level::Info, std::string(kAuth), "✔️ Successfully logged in and authenticated to " + name()},
  };
  EXPECT_EQ(events(), expected);

  // all_texts gathers the captured text, and each secret must be absent from it, including the
  // code in both raw and form-encoded spellings. The streamed value names the secret that leaked.
  const std::string texts = all_texts();
  for (const char* secret : {"the code", "the+code", "access-token-a1", "refresh-token-r1", "ASIATESTKEY",
                             "secret/access", "session-token-s1"}) {
    EXPECT_EQ(texts.find(secret), std::string::npos) << secret;
  }
}

// The code is neither trimmed nor normalized: leading and trailing blanks, reserved form
// characters, a tab and non-ASCII text all reach the server unchanged.
TEST_F(LoginTest, TheCodeIsSentAsItIsWithItsBlanks) {
  const std::string code = "  Ab+/=%&é\t ";
  server.set_code(code);
  ASSERT_TRUE(login(root.path(), http, host(), code));
  const auto sent = server.requests();
  ASSERT_GE(sent.size(), 2u);
  // Worked through: the two leading spaces become "++", "+" becomes %2B, "/" %2F, "=" %3D, "%"
  // %25, "&" %26, "é" its two UTF-8 bytes %C3%A9, the tab %09, and the trailing space "+".
  EXPECT_EQ(sent[1].body, "refresh_token=++Ab%2B%2F%3D%25%26%C3%A9%09+");
  // The server's decoded form gives back the exact original string, so the encoding is lossless.
  EXPECT_EQ(sent[1].form->at("refresh_token"), code);
}

// A second login with different server replies must overwrite both files completely, with no merge
// of old and new fields.
TEST_F(LoginTest, ANewLoginReplacesBothFiles) {
  ASSERT_TRUE(login(root.path(), http, host(), "login-code"));
  server.set_code("second");
  // The third argument is the expiry in epoch seconds: 0 is stored as the epoch start, as the
  // expected text below shows.
  server.set_tokens("access-2", "refresh-2", 0);
  server.set_credentials("AK2", "SK2", "ST2");
  server.set_expiration("2032-01-01T00:00:00Z");
  ASSERT_TRUE(login(root.path(), http, host(), "second"));
  EXPECT_EQ(read(tokens_file()),
            R"({"access_token":"access-2","refresh_token":"refresh-2","expires_at":"1970-01-01T00:00:00Z"})");
  EXPECT_EQ(read(credentials_file()),
            R"({"access_key":"AK2","secret_key":"SK2","token":"ST2","expires_at":"2032-01-01T00:00:00Z"})");
  // The credentials request of the second login uses the new access token.
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer access-2");
  // Both files are replaced in place, and no extra entry appears.
  EXPECT_EQ(entries(), (std::vector<std::string>{"credentials.json", "tokens.json"}));
}

// Only the host name of registryUrl is used. It is lower-cased, and every request goes over https
// on the default port, whatever the configured URL says.
TEST_F(LoginTest, TheRegistryIsReachedByHostNameOverHttpsOnTheDefaultPort) {
  // Scheme, port, path, query and letter case of registryUrl do not count.
  std::string upper = server.registry_name();
  // The char is cast to unsigned char before toupper, because a negative char value would be
  // undefined behaviour.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server.set_registry_url("http://" + upper + ":8080/some/path?x=1#f");
  auto registry = get_registry_url(http, host());
  ASSERT_TRUE(registry) << registry.error().message();
  // A URL with http, port 8080, a path, a query and a fragment still yields the bare lower-case
  // host name.
  EXPECT_EQ(*registry, server.registry_name());
  ASSERT_TRUE(login(root.path(), http, host(), "login-code"));
  const auto sent = server.requests();
  // There are five requests rather than four because the configuration fetch made by
  // get_registry_url above is recorded too. That moves the token call to index 2 and the
  // credentials call to index 4.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[2].host, server.registry_name());
  EXPECT_EQ(sent[2].path, "/api/token");
  EXPECT_EQ(sent[4].path, "/api/auth/get_credentials");
}

// A registryUrl whose host is an IPv4 or IPv6 literal, or that has no host at all (data:, file:),
// is refused with LoginRequiredRegistryUrl, and the message names the host's config.json.
TEST_F(LoginTest, ARegistryUrlWithoutAHostNameIsLoginRequiredRegistryUrl) {
  const std::string expected =
      "Failed to get registry URL from " + name() + ". Does " + name() + "/config.json have it?";
  for (const char* url : {"https://127.0.0.1/", "https://[::1]:8443/x", "data:text/plain,registry", "file:///x"}) {
    server.set_registry_url(url);
    // The logs are cleared each round so the warning check reflects that round's URL.
    logs.clear();
    auto r = login(root.path(), http, host(), "login-code");
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind(), ErrorKind::LoginRequiredRegistryUrl) << url;
    EXPECT_EQ(r.error().message(), expected) << url;
    // The refusal is reported as a failure of the token step.
    EXPECT_TRUE(logs.contains(Level::Warn, kAuth, "❌ Failed to get auth tokens for " + name() + ": " + expected));
  }
  // No .auth folder exists, which shows that the registry check fails before anything is written.
  EXPECT_FALSE(fs::exists(root.path() / ".auth"));
  // Only the configuration was asked for, each time.
  for (const auto& r : server.requests()) EXPECT_EQ(r.path, "/config.json");
}

// Describes one fault case: what labels it, endpoint picks the server endpoint that gets the
// fault, fault is the JSON spec handed to set_fault, and text is the expected error.
struct FailureCase {
  const char* what;
  const char* endpoint;
  nlohmann::json fault;
  const char* text;  // the Http text after "HTTP client error: "; {url} stands for the request URL
};

// Replaces only the first "{url}" (5 characters long). A text without the marker comes back
// unchanged.
std::string fill_url(std::string text, const std::string& url) {
  const auto at = text.find("{url}");
  if (at != std::string::npos) text.replace(at, 5, url);
  return text;
}

// Each fault before the tokens arrive, whether on the configuration or on the token call, must
// give ErrorKind::Http, exactly three events ending in a warning, and no .auth folder on disk.
TEST_F(LoginTest, AFailedTokenStepWritesNothing) {
  const FailureCase cases[] = {
      {"configuration 404", "config", {{"status", 404}}, "HTTP status client error (404 Not Found) for url ({url})"},
      {"configuration 503", "config", {{"status", 503}}, "HTTP status server error (503 Service Unavailable) for url ({url})"},
      {"configuration without registryUrl", "config", {{"omit", {"registryUrl"}}}, "error decoding response body"},
      {"configuration empty", "config", {{"body", ""}}, "error decoding response body"},
      {"configuration cut off", "config", {{"truncate", true}}, "request or response body error"},
      {"code refused", "token", {{"status", 401}}, "HTTP status client error (401 Unauthorized) for url ({url})"},
      {"token endpoint 500", "token", {{"status", 500}}, "HTTP status server error (500 Internal Server Error) for url ({url})"},
      {"tokens without expiry", "token", {{"omit", {"expires_at"}}}, "error decoding response body"},
      {"tokens with a fractional expiry", "token", {{"replace", {{"expires_at", 0.5}}}}, "error decoding response body"},
      {"tokens malformed", "token", {{"body", "{\"access_token\":"}}, "error decoding response body"},
      {"token connection dropped", "token", {{"drop", true}}, "error sending request for url ({url})"},
  };
  for (const auto& c : cases) {
    // Resetting the server drops the previous case's fault and recorded state.
    server.reset();
    server.set_fault(c.endpoint, c.fault);
    logs.clear();
    auto r = login(root.path(), http, host(), "login-code");
    ASSERT_FALSE(r) << c.what;
    // Configuration faults name the catalog host's config URL, while token faults name the
    // registry's token endpoint.
    const std::string url = std::string(c.endpoint) == "config" ? "https://" + name() + "/config.json"
                                                                 : "https://" + server.registry_name() + "/api/token";
    const std::string text = "HTTP client error: " + fill_url(c.text, url);
    EXPECT_EQ(r.error().kind(), ErrorKind::Http) << c.what;
    EXPECT_EQ(r.error().message(), text) << c.what;
    const std::vector<Event> expected = {
        {Level::Info, std::string(kAuth), "⏳ Logging in to host " + name() + " with refresh token"},
        {Level::Debug, std::string(kAuth), "⏳ Getting auth tokens for host " + name()},
        {Level::Warn, std::string(kAuth), "❌ Failed to get auth tokens for " + name() + ": " + text},
    };
    EXPECT_EQ(events(), expected) << c.what;
    EXPECT_FALSE(fs::exists(root.path() / ".auth")) << c.what;
  }
}

// The tokens are written before the credentials are fetched. A failed credentials call therefore
// keeps the new tokens on disk, writes no credentials file and logs no success.
TEST_F(LoginTest, AFailedCredentialsStepKeepsTheNewTokens) {
  server.set_fault("credentials", {{"status", 503}});
  auto r = login(root.path(), http, host(), "login-code");
  ASSERT_FALSE(r);
  const std::string text = "HTTP client error: HTTP status server error (503 Service Unavailable) for url (https://" +
                           server.registry_name() + "/api/auth/get_credentials)";
  EXPECT_EQ(r.error().message(), text);
  EXPECT_TRUE(logs.contains(Level::Warn, kAuth, "❌ Failed to refresh credentials for " + name() + ": " + text));
  EXPECT_FALSE(logs.contains(Level::Info, kAuth, "✔️ Successfully logged in and authenticated to " + name()));
  EXPECT_EQ(read(tokens_file()), kTokensJson);
  EXPECT_FALSE(fs::exists(credentials_file()));

  // The next S3 use refreshes the credentials without a new login.
  server.clear_fault("credentials");
  // The earlier requests are cleared so that only the refresh's own requests are counted below.
  server.clear_requests();
  // With no credentials file present, this call uses the stored access token to fetch credentials,
  // which takes two requests: configuration, then credentials.
  auto credentials = get_or_refresh_credentials(root.path(), http, host(), SystemClock::instance());
  ASSERT_TRUE(credentials) << credentials.error().message();
  EXPECT_EQ(read(credentials_file()), kCredentialsJson);
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer access-token-a1");
}

// After a good login, each failing second login (status refused, a missing field, an unparsable
// date) must leave the old credentials file byte for byte, while the new tokens (expiry 1 s past
// the epoch) are already saved.
TEST_F(LoginTest, AFailedCredentialsStepKeepsTheOldCredentials) {
  ASSERT_TRUE(login(root.path(), http, host(), "login-code"));
  const std::string before = read(credentials_file());
  server.set_tokens("access-2", "refresh-2", 1);
  for (const nlohmann::json& fault : {nlohmann::json{{"status", 401}}, nlohmann::json{{"omit", {"SessionToken"}}},
                                      nlohmann::json{{"replace", {{"Expiration", "soon"}}}}}) {
    server.set_fault("credentials", fault);
    ASSERT_FALSE(login(root.path(), http, host(), "login-code")) << fault.dump();
    EXPECT_EQ(read(credentials_file()), before);
    EXPECT_EQ(read(tokens_file()),
              R"({"access_token":"access-2","refresh_token":"refresh-2","expires_at":"1970-01-01T00:00:01Z"})");
  }
}

// The first Write, Sync or Rename on the tokens file is made to fail. Afterwards the old tokens
// file must still read back unchanged, and no extra directory entry may remain.
TEST_F(LoginTest, AFailedTokensWriteIsReportedAndLeavesTheOldFileWhole) {
  ASSERT_TRUE(login(root.path(), http, host(), "login-code"));
  const std::string before = read(tokens_file());
  server.set_tokens("access-2", "refresh-2", 2000000000);
  for (Op op : {Op::Write, Op::Sync, Op::Rename}) {
    testing::FaultyStorage storage;
    storage.tear_failed_writes();
    storage.fail_nth(op, 1, testing::FaultyStorage::file(tokens_file()));
    logs.clear();
    server.clear_requests();
    // This login overload sends every file operation through the given FaultyStorage.
    auto r = login(storage, root.path(), http, host(), "login-code");
    ASSERT_FALSE(r) << storage::op_name(op);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(logs.contains(Level::Warn, kAuth, "❌ Failed to save tokens for " + name() + ": " + r.error().message()));
    EXPECT_EQ(read(tokens_file()), before) << storage::op_name(op);
    EXPECT_EQ(entries(), (std::vector<std::string>{"credentials.json", "tokens.json"})) << storage::op_name(op);
    // The credentials step was not reached.
    EXPECT_EQ(server.requests().size(), 2u);
  }
}

// The same check for the credentials file, with file creation also made to fail. The "Writing"
// event appears but its success event must not.
TEST_F(LoginTest, AFailedCredentialsWriteLeavesTheOldFileWhole) {
  ASSERT_TRUE(login(root.path(), http, host(), "login-code"));
  const std::string before = read(credentials_file());
  server.set_expiration("2040-01-01T00:00:00Z");
  for (Op op : {Op::CreateFile, Op::Write, Op::Sync, Op::Rename}) {
    testing::FaultyStorage storage;
    storage.tear_failed_writes();
    storage.fail_nth(op, 1, testing::FaultyStorage::file(credentials_file()));
    logs.clear();
    auto r = login(storage, root.path(), http, host(), "login-code");
    ASSERT_FALSE(r) << storage::op_name(op);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(
        logs.contains(Level::Warn, kAuth, "❌ Failed to refresh credentials for " + name() + ": " + r.error().message()));
    EXPECT_TRUE(logs.contains(Level::Debug, kFiles, "⏳ Writing credentials to " + quoted(credentials_file())));
    EXPECT_FALSE(logs.contains(Level::Debug, kFiles, "✔️ Successfully wrote credentials: " + quoted(credentials_file())));
    EXPECT_EQ(read(credentials_file()), before) << storage::op_name(op);
    EXPECT_EQ(entries(), (std::vector<std::string>{"credentials.json", "tokens.json"})) << storage::op_name(op);
  }
}

// fail_from makes directory creation or permission setting under .auth fail from the first call
// on. The tokens write fails right after its "Writing" event, and a direct credentials refresh
// fails right after its own.
TEST_F(LoginTest, AnAuthFolderThatCannotBeMadeFailsTheWriteAfterItsFirstEvent) {
  // Making the host's folder (and keeping it owner-only) is part of each file's write.
  for (Op op : {Op::CreateDirAll, Op::SetPermissions}) {
    testing::FaultyStorage storage;
    storage.fail_from(op, 1, testing::FaultyStorage::under(root.path() / ".auth"));
    logs.clear();
    auto r = login(storage, root.path(), http, host(), "login-code");
    ASSERT_FALSE(r) << storage::op_name(op);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    const std::vector<Event> login_events = {
        {Level::Info, std::string(kAuth), "⏳ Logging in to host " + name() + " with refresh token"},
        {Level::Debug, std::string(kAuth), "⏳ Getting auth tokens for host " + name()},
        {Level::Debug, std::string(kAuth), "✔️ Successfully retrieved auth tokens"},
        {Level::Debug, std::string(kAuth), "⏳ Saving tokens for host " + name()},
        {Level::Debug, std::string(kFiles), "⏳ Writing auth tokens to " + quoted(tokens_file())},
        {Level::Warn, std::string(kAuth), "❌ Failed to save tokens for " + name() + ": " + r.error().message()},
    };
    EXPECT_EQ(events(), login_events) << storage::op_name(op);
    // No tokens file exists, since the folder it needs could not be made.
    EXPECT_FALSE(fs::exists(tokens_file()));

    logs.clear();
    // The same storage is reused, so the folder fault still holds for the credentials write.
    auto c = refresh_credentials(storage, root.path(), http, host(), "access-token-a1");
    ASSERT_FALSE(c) << storage::op_name(op);
    EXPECT_EQ(c.error().kind(), ErrorKind::Io);
    const std::vector<Event> refresh_events = {
        {Level::Debug, std::string(kAuth), "⏳ Refreshing credentials for host " + name()},
        {Level::Debug, std::string(kFiles), "⏳ Writing credentials to " + quoted(credentials_file())},
    };
    EXPECT_EQ(events(), refresh_events) << storage::op_name(op);
    EXPECT_FALSE(fs::exists(credentials_file()));
  }
}

// Ten malformed or refused replies carry secret values in various places. The message, debug text
// and source debug text of every resulting error are collected, and none may contain any of them.
TEST_F(LoginTest, FailingRepliesFullOfSecretsLeaveNoSecretInLogsOrErrors) {
  server.set_code("CODE-SECRET-1");
  server.set_tokens("TOKEN-SECRET-2", "REFRESH-SECRET-3", 2000000000);
  server.set_credentials("KEY-SECRET-4", "SECRET-SECRET-5", "SESSION-SECRET-6");
  const std::pair<const char*, nlohmann::json> faults[] = {
      {"token", {{"replace", {{"expires_at", "TOKEN-SECRET-2"}}}}},
      {"token", {{"body", "\"TOKEN-SECRET-2\""}}},
      {"token", {{"body", "[\"TOKEN-SECRET-2\",\"REFRESH-SECRET-3\",\"x\"]"}}},
      {"token", {{"replace", {{"access_token", 7}}}, {"extra", {{"note", "TOKEN-SECRET-2"}}}}},
      {"token", {{"status", 401}, {"body", "{\"error\":\"TOKEN-SECRET-2\"}"}}},
      {"credentials", {{"replace", {{"Expiration", "SECRET-SECRET-5"}}}}},
      {"credentials", {{"replace", {{"SessionToken", false}}}}},
      {"credentials", {{"body", "\"SESSION-SECRET-6\""}}},
      {"credentials", {{"body", "{\"AccessKeyId\":\"KEY-SECRET-4\",\"AccessKeyId\":\"KEY-SECRET-4\"}"}}},
      {"credentials", {{"status", 403}, {"body", "SECRET-SECRET-5"}}},
  };
  std::vector<std::string> errors;
  for (const auto& [endpoint, fault] : faults) {
    server.set_fault(endpoint, fault);
    auto r = login(root.path(), http, host(), "CODE-SECRET-1");
    ASSERT_FALSE(r) << fault.dump();
    errors.push_back(r.error().message());
    errors.push_back(r.error().debug());
    // source() can be empty, and only a present source adds its debug text.
    if (r.error().source()) errors.push_back(r.error().source()->debug_text());
    server.clear_fault(endpoint);
    // And through the refresh of a host's credentials.
    if (std::string(endpoint) == "credentials") {
      // The error_code overload of remove does not throw when the file is already absent.
      std::error_code ec;
      fs::remove(credentials_file(), ec);
      server.set_fault(endpoint, fault);
      auto g = get_or_refresh_credentials(root.path(), http, host(), SystemClock::instance());
      ASSERT_FALSE(g);
      errors.push_back(g.error().message());
      errors.push_back(g.error().debug());
      server.clear_fault(endpoint);
    }
  }
  const std::string texts = all_texts(errors);
  // Every planted value contains "SECRET", so this one search covers all of them.
  EXPECT_EQ(texts.find("SECRET"), std::string::npos) << texts;
}

// Three writers run 15 refreshes each while a reader keeps parsing the file. A read that does not
// parse counts as torn, so each replacement must look atomic to readers.
TEST_F(LoginTest, OverlappingRefreshesNeverLeaveATornFile) {
  ASSERT_TRUE(login(root.path(), http, host(), "login-code"));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const std::string text = read(credentials_file());
      // The file exists from the login above, so a parse failure means a partial, mixed or briefly
      // missing file.
      if (!Credentials::from_json_slice(text)) ++torn;
      ++reads;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        if (!refresh_credentials(root.path(), http, host(), "access-token-a1")) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  // At least one read must have happened for the torn count to mean anything.
  EXPECT_GT(reads, 0);
  // All writers store the same reply, so the final file equals kCredentialsJson and keeps 0600
  // with no leftover entries.
  EXPECT_EQ(read(credentials_file()), kCredentialsJson);
  EXPECT_EQ(mode(credentials_file()), 0600u);
  EXPECT_EQ(entries(), (std::vector<std::string>{"credentials.json", "tokens.json"}));
}

// On an empty root, refresh writes only the credentials file (no tokens file), creates the host
// folder at 0700, and returns a value that serializes to exactly what it stored.
TEST_F(LoginTest, RefreshReturnsWhatItStores) {
  auto c = refresh_credentials(root.path(), http, host(), "access-token-a1");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(*c->serialize(), kCredentialsJson);
  EXPECT_EQ(read(credentials_file()), kCredentialsJson);
  EXPECT_FALSE(fs::exists(tokens_file()));
  EXPECT_EQ(mode(auth_dir()), 0700u);
  const std::vector<Event> expected = {
      {Level::Debug, std::string(kAuth), "⏳ Refreshing credentials for host " + name()},
      {Level::Debug, std::string(kFiles), "⏳ Writing credentials to " + quoted(credentials_file())},
      {Level::Debug, std::string(kFiles), "✔️ Successfully wrote credentials: " + quoted(credentials_file())},
      {Level::Debug, std::string(kAuth), "✔️ Successfully refreshed credentials in " + quoted(auth_dir())},
  };
  EXPECT_EQ(events(), expected);
}

// A failed refresh logs only its start event and leaves the failure warning to its caller, which
// login does, as seen above.
TEST_F(LoginTest, RefreshLogsNothingOnFailure) {
  server.set_fault("credentials", {{"status", 401}});
  auto c = refresh_credentials(root.path(), http, host(), "wrong");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "HTTP client error: HTTP status client error (401 Unauthorized) for url (https://" +
                                     server.registry_name() + "/api/auth/get_credentials)");
  const std::vector<Event> expected = {
      {Level::Debug, std::string(kAuth), "⏳ Refreshing credentials for host " + name()},
  };
  EXPECT_EQ(events(), expected);
}

}  // namespace
}  // namespace zelto::auth::test

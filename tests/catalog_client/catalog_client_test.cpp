// The catalog HTTP client against the catalog test server (tests/support/catalog_server.py).
#include <gtest/gtest.h>

#include <string>

#include "catalog/records.hpp"
#include "catalog_fixture.hpp"
#include "http/http.hpp"
#include "catalog/client.hpp"

namespace zelto {
namespace {

namespace client = catalog;
using testing::CatalogServer;

constexpr std::string_view kUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.0.3705; .NET CLR 1.1.4322)";

// The client builds no URL of its own, so every request goes to the server's address: no host
// names are needed here.
testing::CatalogServerOptions by_address() {
  testing::CatalogServerOptions options;
  options.host_names = false;
  return options;
}

// Each test gets its own server and its own client, so the request log that `server.requests()`
// returns holds only that test's requests.
class CatalogClientTest : public ::testing::Test {
 protected:
  std::string url(std::string_view path) const { return "https://" + server.address() + std::string(path); }

  // Members are built in declaration order, so this member has to stay above `http` for the
  // certificate setting to be in place when the client is made.
  CatalogServer server{by_address()};
  http::Client http = http::curl_client();  // built after the server: it reads SSL_CERT_FILE
};

// The client's constant is compared with a second copy kept in this file, so changing it alone
// fails the test.
TEST_F(CatalogClientTest, TheUserAgentIsFixed) {
  EXPECT_EQ(catalog::kUserAgent, kUserAgent);
  // The length is pinned on its own, so editing both copies of the string together still fails
  // here.
  EXPECT_EQ(catalog::kUserAgent.size(), 93u);
}

TEST_F(CatalogClientTest, GetJsonSendsTheUserAgentAndNoAuthorizationWithoutAToken) {
  // No token argument is passed here, which is the case where the client must leave out the
  // Authorization header altogether.
  auto config = catalog::get_json<catalog::ZeltoStackConfig>(http, url("/config.json"));
  ASSERT_TRUE(config) << config.error().message();
  // The expected href ends in "/", the form a bare origin takes once it is parsed as a URL.
  EXPECT_EQ(config->registry_url.href(), "https://" + server.address() + "/");

  // Exactly one recorded request shows the client sends a single GET, with no retry and no extra
  // request before it.
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "/config.json");
  EXPECT_EQ(sent[0].header_count("User-Agent"), 1u);
  EXPECT_EQ(sent[0].header("User-Agent"), std::string(kUserAgent));
  EXPECT_EQ(sent[0].header_count("Authorization"), 0u);
}

// An empty token is still a token: `get_json` tells an absent token apart from an empty one.
TEST_F(CatalogClientTest, GetJsonSendsTheBearerTokenEvenWhenEmpty) {
  auto credentials = catalog::get_json<catalog::RemoteCredentials>(http, url("/api/auth/get_credentials"),
                                                                  std::string_view("access-token-a1"));
  ASSERT_TRUE(credentials) << credentials.error().message();
  EXPECT_EQ(credentials->access_key_id, "ASIATESTKEY000000001");

  // The server refuses the empty token, so this call fails, but its request is still recorded and
  // checked below.
  auto refused = catalog::get_json<catalog::RemoteCredentials>(http, url("/api/auth/get_credentials"),
                                                              std::string_view(""));
  ASSERT_FALSE(refused);

  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The Host header is the bare server address, because the URL names the address and no host
  // name.
  EXPECT_EQ(sent[0].host, server.address());
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer access-token-a1");
  EXPECT_EQ(sent[0].header("User-Agent"), std::string(kUserAgent));
  // A count of exactly one proves that an empty token is neither dropped nor sent twice.
  ASSERT_EQ(sent[1].header_count("Authorization"), 1u);
  // The value is "Bearer " followed by nothing, which shows the empty token is written out as is.
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer ");
}

TEST_F(CatalogClientTest, PostFormSendsAUrlEncodedBodyAndNoAuthorization) {
  // The server only accepts this refresh token, so the call succeeds only if the value survives
  // encoding and decoding unchanged. It mixes spaces, "&", "=", "+" and a non-ASCII letter.
  server.set_code(" a&b=c+d é ");
  const catalog::Form form{{"refresh_token", " a&b=c+d é "}};
  auto tokens = catalog::post_form<catalog::RemoteTokens>(http, url("/api/token"), form);
  ASSERT_TRUE(tokens) << tokens.error().message();
  EXPECT_EQ(tokens->access_token, "access-token-a1");

  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // Traced: a space becomes "+", "&" becomes %26, "=" becomes %3D and "+" becomes %2B. The letter
  // "é" is the UTF-8 bytes C3 A9, so it becomes %C3%A9.
  EXPECT_EQ(sent[0].body, "refresh_token=+a%26b%3Dc%2Bd+%C3%A9+");
  ASSERT_TRUE(sent[0].form);
  // The server's own form parse gives back the original value, so the encoding round-trips.
  EXPECT_EQ(sent[0].form->at("refresh_token"), " a&b=c+d é ");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent[0].header("User-Agent"), std::string(kUserAgent));
  EXPECT_EQ(sent[0].header_count("Authorization"), 0u);
}

// One status to fault the config reply with, and the text the client must report for it.
struct StatusCase {
  int status;
  std::string reason;  // sent by the server; never shown
  std::string text;    // the HTTP client's text before " for url (...)"
};

// The reply's reason phrase never appears in the message. The standard phrase for the code is used
// instead, and "<unknown status code>" when the code has none. 4xx codes read "client error" and
// 5xx codes read "server error". Anything else outside 2xx, including 3xx replies with no redirect
// target, reads "unexpected HTTP status".
TEST_F(CatalogClientTest, StatusesOutside2xxFailWithTheStandardPhraseAndTheUrl) {
  const StatusCase cases[] = {
      {400, "", "HTTP status client error (400 Bad Request)"},
      {401, "", "HTTP status client error (401 Unauthorized)"},
      {403, "", "HTTP status client error (403 Forbidden)"},
      {404, "Nope", "HTTP status client error (404 Not Found)"},
      {418, "", "HTTP status client error (418 I'm a teapot)"},
      {429, "", "HTTP status client error (429 Too Many Requests)"},
      {499, "Client Closed", "HTTP status client error (499 <unknown status code>)"},
      {500, "", "HTTP status server error (500 Internal Server Error)"},
      {502, "", "HTTP status server error (502 Bad Gateway)"},
      {503, "", "HTTP status server error (503 Service Unavailable)"},
      {599, "", "HTTP status server error (599 <unknown status code>)"},
      {304, "", "unexpected HTTP status (304 Not Modified)"},
      {300, "", "unexpected HTTP status (300 Multiple Choices)"},
      {650, "", "unexpected HTTP status (650 <unknown status code>)"},
  };
  for (const auto& c : cases) {
    nlohmann::json fault = {{"status", c.status}};
    // A reason is sent only where a case has one. For example, 404 sent with "Nope" must still
    // read "Not Found".
    if (!c.reason.empty()) fault["reason"] = c.reason;
    // Each call replaces the previous fault on the config route, so the cases do not build on one
    // another.
    server.set_fault("config", fault);
    auto r = catalog::get_json<catalog::ZeltoStackConfig>(http, url("/config.json"));
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error().kind(), ErrorKind::Http);
    EXPECT_EQ(r.error().message(), "HTTP client error: " + c.text + " for url (" + url("/config.json") + ")")
        << c.status;
  }
}

// The status is checked before the body is read. Reading the truncated body would turn the status
// error into a body error, as in ABodyThatBreaksOffIsABodyError.
TEST_F(CatalogClientTest, AnErrorStatusLeavesTheBodyUnread) {
  // The reply announces more body than it sends: reading it would fail with a body error.
  server.set_fault("config", {{"status", 404}, {"truncate", true}});
  auto r = catalog::get_json<catalog::ZeltoStackConfig>(http, url("/config.json"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "HTTP client error: HTTP status client error (404 Not Found) for url (" + url("/config.json") + ")");
}

// The message carries the parsed URL, not the text the caller passed in.
TEST_F(CatalogClientTest, TheUrlInTextsIsTheNormalisedRequestUrl) {
  server.set_fault("config", {{"status", 404}});
  auto r = catalog::get_json<catalog::ZeltoStackConfig>(http, "HTTPS://" + server.address() + ":443/./config.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "HTTP client error: HTTP status client error (404 Not Found) for url (" + url("/config.json") + ")");
}

struct DecodeCase {
  const char* what;
  nlohmann::json fault;
};

// Every way a body can fail to be the record gives one and the same message, whatever went wrong.
// This covers empty bodies, non-JSON, wrong shapes, a relative URL, a duplicate key and trailing
// data.
TEST_F(CatalogClientTest, EveryBodyThatIsNotTheRecordIsOneDecodeError) {
  const DecodeCase cases[] = {
      {"empty 200", {{"body", ""}}},
      {"204", {{"status", 204}, {"body", ""}}},
      {"not JSON", {{"body", "<html>oops</html>"}}},
      {"truncated JSON", {{"body", "{\"registryUrl\":\"https://r.example/\""}}},
      {"a JSON string", {{"body", "\"https://r.example/\""}}},
      {"missing key", {{"omit", {"registryUrl"}}}},
      {"wrong type", {{"replace", {{"registryUrl", 5}}}}},
      {"relative URL", {{"replace", {{"registryUrl", "/registry"}}}}},
      {"duplicate key", {{"body", "{\"registryUrl\":\"https://a.example/\",\"registryUrl\":\"https://b.example/\"}"}}},
      {"characters after the value", {{"body", "{\"registryUrl\":\"https://r.example/\"} x"}}},
      {"a second value", {{"body", "{\"registryUrl\":\"https://r.example/\"}{}"}}},
  };
  for (const auto& c : cases) {
    server.set_fault("config", c.fault);
    auto r = catalog::get_json<catalog::ZeltoStackConfig>(http, url("/config.json"));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), ErrorKind::Http) << c.what;
    EXPECT_EQ(r.error().message(), "HTTP client error: error decoding response body") << c.what;
    // The reader's own explanation is kept as the source error rather than in the message.
    ASSERT_NE(r.error().source(), nullptr);
  }
}

// Leading and trailing whitespace, unknown keys and nested values around the wanted field are all
// accepted.
TEST_F(CatalogClientTest, ExtraKeysAndTrailingBlanksDecode) {
  server.set_fault("config", {{"body", " {\"a\":[1,{\"b\":null}],\"registryUrl\":\"https://R.Example:8443/x?y\",\"c\":1}\r\n\t "}});
  auto r = catalog::get_json<catalog::ZeltoStackConfig>(http, url("/config.json"));
  ASSERT_TRUE(r) << r.error().message();
  // The host "R.Example" is lowercased. The non-default port 8443, the path and the query are
  // kept.
  EXPECT_EQ(r->registry_url.href(), "https://r.example:8443/x?y");
  // A 2xx other than 200 is decoded like 200.
  server.set_fault("config", {{"status", 203}});
  EXPECT_TRUE(catalog::get_json<catalog::ZeltoStackConfig>(http, url("/config.json")));
}

// Every failing reply below puts a secret, or a distinctive number, where a reader's error text
// would quote the value it found.
TEST_F(CatalogClientTest, ADecodeErrorNeverQuotesTheReply) {
  // Replies that fail to decode while carrying secrets where the reader names what it found.
  const nlohmann::json faults[] = {
      {{"body", "\"SECRET-top-level-string\""}},
      {{"body", "[\"SECRET-access\",\"SECRET-refresh\",\"SECRET-expiry\"]"}},
      {{"replace", {{"expires_at", "SECRET-expiry-as-text"}}}},
      {{"replace", {{"access_token", 123456789}}}},
      {{"replace", {{"expires_at", 99999999999999999}}}},
      {{"replace", {{"expires_at", 1.5}}}},
      {{"body", "{\"access_token\":\"SECRET-a\",\"refresh_token\":\"SECRET-r\",\"expires_at\":1} SECRET-tail"}},
  };
  for (const auto& fault : faults) {
    server.set_fault("token", fault);
    // Token replies are posted, so this loop checks `post_form` as well as the GET path.
    auto r = catalog::post_form<catalog::RemoteTokens>(http, url("/api/token"), {{"refresh_token", "c"}});
    ASSERT_FALSE(r) << fault.dump();
    // The test searches the message, the debug text and the source's message together, so a leak
    // in any one of them is caught.
    const std::string texts = r.error().message() + "\n" + r.error().debug() + "\n" + r.error().source()->message;
    EXPECT_EQ(r.error().message(), "HTTP client error: error decoding response body");
    EXPECT_EQ(texts.find("SECRET"), std::string::npos) << texts;
    // Numbers are checked as well as strings: a wrong type or an out-of-range timestamp must not
    // echo the digits it found.
    EXPECT_EQ(texts.find("123456789"), std::string::npos) << texts;
    EXPECT_EQ(texts.find("99999999999999999"), std::string::npos) << texts;
    EXPECT_EQ(texts.find("1.5"), std::string::npos) << texts;
  }
  // The credentials record is checked too, with two bad fields in one reply: a text that is not a
  // date and a number where a string belongs.
  server.set_fault("credentials", {{"replace", {{"Expiration", "SECRET-not-a-date"}, {"SecretAccessKey", 7}}}});
  auto r = catalog::get_json<catalog::RemoteCredentials>(http, url("/api/auth/get_credentials"),
                                                        std::string_view("access-token-a1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().debug().find("SECRET"), std::string::npos) << r.error().debug();
}

// Withholding removes only the value. The reader's wording and its line and column stay, so the
// failure can still be located.
TEST_F(CatalogClientTest, TheDecodeReasonKeepsTheReadersWordsAndPosition) {
  server.set_fault("config", {{"omit", {"registryUrl"}}});
  auto r = catalog::get_json<catalog::ZeltoStackConfig>(http, url("/config.json"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().debug().find("missing field `registryUrl` at line 1 column "), std::string::npos)
      << r.error().debug();
  server.set_fault("config", {{"replace", {{"registryUrl", "not a url"}}}});
  r = catalog::get_json<catalog::ZeltoStackConfig>(http, url("/config.json"));
  ASSERT_FALSE(r);
  // The offending URL text is replaced by "<withheld>", while the phrase before it is kept.
  EXPECT_NE(r.error().debug().find("relative URL without a base: <withheld>"), std::string::npos)
      << r.error().debug();
}

// `withhold_values` replaces each value quoted from the input: a double-quoted string (escaped
// quotes inside it included), a backtick-quoted number or boolean, or a bare number after
// "timestamp:". Each becomes "<withheld>". Field names after "missing field" or "duplicate field",
// the reader's own expected token and texts with no value, such as null, come through unchanged.
TEST(WithholdValues, ValuesFromTheInputAreWithheldAndTheReadersWordsKept) {
  const std::pair<std::string, std::string> cases[] = {
      {"invalid type: string \"s3cr\\\"et\", expected struct RemoteTokens at line 1 column 9",
       "invalid type: string <withheld>, expected struct RemoteTokens at line 1 column 9"},
      {"invalid type: integer `42`, expected a string at line 1 column 20",
       "invalid type: integer <withheld>, expected a string at line 1 column 20"},
      {"invalid type: integer `-42`, expected a string", "invalid type: integer <withheld>, expected a string"},
      {"invalid type: floating point `0.5`, expected a unix timestamp in seconds",
       "invalid type: floating point <withheld>, expected a unix timestamp in seconds"},
      {"invalid type: boolean `true`, expected a string", "invalid type: boolean <withheld>, expected a string"},
      {"value is not a legal timestamp: -99999999999 at line 1 column 80",
       "value is not a legal timestamp: <withheld> at line 1 column 80"},
      {"relative URL without a base: \"x y\" at line 1 column 19",
       "relative URL without a base: <withheld> at line 1 column 19"},
      {"missing field `registryUrl` at line 1 column 2", "missing field `registryUrl` at line 1 column 2"},
      {"duplicate field `access_token` at line 1 column 40", "duplicate field `access_token` at line 1 column 40"},
      {"expected `\"` at line 1 column 3", "expected `\"` at line 1 column 3"},
      {"Invalid RFC3339 date: premature end of input at line 1 column 30",
       "Invalid RFC3339 date: premature end of input at line 1 column 30"},
      {"invalid type: null, expected a string", "invalid type: null, expected a string"},
  };
  // Each case is an input and its expected output. Where both sides match, the text must pass
  // through untouched.
  for (const auto& [in, out] : cases) EXPECT_EQ(catalog::withhold_values(in), out) << in;
}

// A 200 whose body ends before its announced length fails as a body error, before any decoding is
// tried.
TEST_F(CatalogClientTest, ABodyThatBreaksOffIsABodyError) {
  server.set_fault("config", {{"truncate", true}});
  auto r = catalog::get_json<catalog::ZeltoStackConfig>(http, url("/config.json"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "HTTP client error: request or response body error");
}

// A connection closed without a reply is a send error, and it names the URL.
TEST_F(CatalogClientTest, ADroppedConnectionIsASendError) {
  server.set_fault("config", {{"drop", true}});
  auto r = catalog::get_json<catalog::ZeltoStackConfig>(http, url("/config.json"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "HTTP client error: error sending request for url (" + url("/config.json") + ")");
}

// With "times" set to 1, the server redirects once to the same URL and then answers normally, so
// two requests are recorded.
TEST_F(CatalogClientTest, RedirectsAreFollowedAndALoopFails) {
  server.set_fault("config", {{"redirect", url("/config.json")}, {"times", 1}});
  auto followed = catalog::get_json<catalog::ZeltoStackConfig>(http, url("/config.json"));
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(server.requests().size(), 2u);

  // Without "times", every reply redirects back to itself. The client gives up and reports a
  // redirect error naming the first URL.
  server.set_fault("config", {{"redirect", url("/config.json")}});
  auto loop = catalog::get_json<catalog::ZeltoStackConfig>(http, url("/config.json"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message(),
            "HTTP client error: error following redirect for url (" + url("/config.json") + ")");
}

// The cases are unparsable text, an empty string, a scheme with no host, and a non-https scheme
// written as two joined literals.
TEST_F(CatalogClientTest, UrlsThatCannotBeBuiltAreBuilderErrors) {
  for (const char* bad : {"not a url", "", "https://", "ftp://" "127.0.0.1/config.json"}) {
    auto r = catalog::get_json<catalog::ZeltoStackConfig>(http, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "HTTP client error: builder error") << bad;
  }
  // A relative URL with no base also fails before sending, for POST as for GET.
  auto p = catalog::post_form<catalog::RemoteTokens>(http, "/api/token", {{"refresh_token", "c"}});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "HTTP client error: builder error");
  // None of the bad URLs reached the server, so every failure happened while building the request.
  EXPECT_TRUE(server.requests().empty());
}

// `head` hands back the headers for any status. A 403 or a 500 is not turned into an error as it
// is for `get_json`.
TEST_F(CatalogClientTest, HeadReturnsTheHeadersWhateverTheStatus) {
  for (int status : {200, 301, 403, 404, 500}) {
    server.set_fault("config", {{"status", status}, {"extra", {{"x", 1}}}});
    auto headers = catalog::head(http, url("/config.json"));
    ASSERT_TRUE(headers) << status << ": " << headers.error().message();
    EXPECT_EQ(headers->get("content-type"), "application/json") << status;
  }
  const auto sent = server.requests();
  // Five statuses give exactly five requests, one HEAD each, with no redirect followed.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].method, "HEAD");
  EXPECT_EQ(sent[0].header("User-Agent"), std::string(kUserAgent));
  EXPECT_EQ(sent[0].header_count("Authorization"), 0u);
}

// No fixture is used here. `prepare_environment` is called before `curl_client` so that the client
// reads the same certificate setting.
TEST(CatalogClientTransport, AFailedConnectionNamesTheUrl) {
  CatalogServer::prepare_environment();
  http::Client http = http::curl_client();
  // An address of our own on which nothing listens.
  auto nobody = testing::LoopbackAddress::acquire();
  const std::string url = "https://" + nobody.text() + "/config.json";
  auto r = catalog::get_json<catalog::ZeltoStackConfig>(http, url);
  ASSERT_FALSE(r);
  // A refused connection reads the same as a dropped one: a send error naming the URL.
  EXPECT_EQ(r.error().message(), "HTTP client error: error sending request for url (" + url + ")");
  auto h = catalog::head(http, url);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message(), "HTTP client error: error sending request for url (" + url + ")");
}

// The server's certificate is not trusted, so the TLS handshake fails before any HTTP request
// exists.
TEST(CatalogClientTransport, AnUntrustedPeerIsRefused) {
  testing::CatalogServerOptions options = by_address();
  options.trusted = false;
  CatalogServer untrusted(options);
  http::Client http = http::curl_client();
  const std::string url = "https://" + untrusted.address() + "/config.json";
  auto r = catalog::get_json<catalog::ZeltoStackConfig>(http, url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "HTTP client error: error sending request for url (" + url + ")");
  // The empty log shows the refusal happened during connection and no request was ever read.
  EXPECT_TRUE(untrusted.requests().empty());
}

}  // namespace
}  // namespace zelto

// The catalog's replies read from fixtures and from hand-written texts, with their failure texts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "catalog/records.hpp"
#include "json/rfc3339.hpp"

namespace zelto::catalog {
namespace {

// Reads a fixture file whole from the test data folder; a file that cannot be opened yields an
// empty string.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ZELTO_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns "read" when parsing succeeded, so a test can assert success with the same comparison.
// Otherwise it checks that the error's kind is Json and returns the underlying message.
template <class T>
std::string failure(const Result<T>& r) {
  if (r) return "read";
  EXPECT_EQ(r.error().kind(), ErrorKind::Json);
  return r.error().source()->message;
}

TEST(ZeltoStackConfig, ReadsTheRegistryFromAFullDocument) {
  auto c = ZeltoStackConfig::from_json_slice(fixture("config.json"));
  ASSERT_TRUE(c) << c.error().message();
  // The URL keeps its port, path and query as given, while host() yields only the domain.
  EXPECT_EQ(c->registry_url.as_str(), "https://registry.example.com:8443/api/v1?x=1");
  ASSERT_TRUE(c->registry_url.host());
  EXPECT_EQ(c->registry_url.host()->to_string(), "registry.example.com");
}

TEST(ZeltoStackConfig, Failures) {
  EXPECT_EQ(failure(ZeltoStackConfig::from_json_slice(fixture("config_relative.json"))),
            "relative URL without a base: \"/api\" at line 1 column 38");
  EXPECT_EQ(failure(ZeltoStackConfig::from_json_slice(fixture("config_missing.json"))),
            "missing field `registryUrl` at line 1 column 56");
  EXPECT_EQ(failure(ZeltoStackConfig::from_json_slice(R"({"registryUrl":5})")),
            "invalid type: integer `5`, expected a string representing an URL at line 1 column 16");
  EXPECT_EQ(failure(ZeltoStackConfig::from_json_slice(R"({"registryUrl":"https://a b"})")),
            "invalid international domain name: \"https://a b\" at line 1 column 28");
  // An array is read positionally: an empty one fails on length, and a one-element array reads.
  EXPECT_EQ(failure(ZeltoStackConfig::from_json_slice("[]")),
            "invalid length 0, expected struct ZeltoStackConfig with 1 element at line 1 column 2");
  EXPECT_EQ(failure(ZeltoStackConfig::from_json_slice(R"(["https://r.example.com"])")), "read");
  EXPECT_EQ(failure(ZeltoStackConfig::from_json_slice("<html>")), "expected value at line 1 column 1");
}

TEST(RemoteTokens, ReadsWholeSeconds) {
  auto t = RemoteTokens::from_json_slice(fixture("tokens.json"));
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->access_token, "at-secret");
  EXPECT_EQ(t->refresh_token, "rt-secret");
  EXPECT_EQ(json::format_rfc3339(t->expires_at), "2025-04-11T10:20:30Z");

  // Whole seconds since the epoch: 0 is the epoch itself, and -1 in the positional array form is
  // one second before it.
  auto zero = RemoteTokens::from_json_slice(R"({"access_token":"a","refresh_token":"r","expires_at":0})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(json::format_rfc3339(zero->expires_at), "1970-01-01T00:00:00Z");
  auto before = RemoteTokens::from_json_slice(R"(["a","r",-1])");
  ASSERT_TRUE(before);
  EXPECT_EQ(json::format_rfc3339(before->expires_at), "1969-12-31T23:59:59Z");
}

TEST(RemoteTokens, Failures) {
  const auto with = [](std::string_view value) {
    return failure(RemoteTokens::from_json_slice(
        std::string(R"({"access_token":"a","refresh_token":"r","expires_at":)") + std::string(value) + "}"));
  };
  // The prefix is 53 bytes long.
  EXPECT_EQ(with("0.5"), "invalid type: floating point `0.5`, expected a unix timestamp in seconds at line 1 column 56");
  // The column is where the value ends: 53 prefix bytes plus the three of "0.5" give 56. 1e9 is
  // reported as a float, so exponent forms are rejected even when integral.
  EXPECT_EQ(with("1e9"),
            "invalid type: floating point `1000000000.0`, expected a unix timestamp in seconds at line 1 column 56");
  EXPECT_EQ(with("\"1\""), "invalid type: string \"1\", expected a unix timestamp in seconds at line 1 column 56");
  // "null" is four bytes, so it ends one column later, at 57.
  EXPECT_EQ(with("null"), "invalid type: null, expected a unix timestamp in seconds at line 1 column 57");
  // 9223372037 is rejected while 9223372036 reads, so the bound lies between them; 53 + 10 digits
  // gives column 63.
  EXPECT_EQ(with("9223372037"), "value is not a legal timestamp: 9223372037 at line 1 column 63");
  EXPECT_EQ(with("-9223372037"), "value is not a legal timestamp: -9223372037 at line 1 column 64");
  // A value beyond the signed 64-bit range gets the same text, at 53 + 20 digits = 73.
  EXPECT_EQ(with("18446744073709551615"), "value is not a legal timestamp: 18446744073709551615 at line 1 column 73");
  EXPECT_EQ(with("9223372036"), "read");
  // A missing field is reported at the end of the object: this text is 35 bytes long.
  EXPECT_EQ(failure(RemoteTokens::from_json_slice(R"({"access_token":"a","expires_at":1})")),
            "missing field `refresh_token` at line 1 column 35");
  EXPECT_EQ(failure(RemoteTokens::from_json_slice(R"(["a","r"])")),
            "invalid length 2, expected struct RemoteTokens with 3 elements at line 1 column 9");
}

TEST(RemoteCredentials, ReadsTheStrictDateAsUtc) {
  auto c = RemoteCredentials::from_json_slice(fixture("credentials.json"));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->access_key_id, "AKIAEXAMPLE");
  EXPECT_EQ(c->secret_access_key, "sk-secret");
  EXPECT_EQ(c->session_token, "st-secret");
  // Fractional seconds are kept and printed here as .250.
  EXPECT_EQ(json::format_rfc3339(c->expiration), "2025-04-11T10:20:30.250Z");
}

std::string expiration(std::string_view value) {
  auto c = RemoteCredentials::from_json_slice(std::string(R"({"AccessKeyId":"A","Expiration":)") + std::string(value) +
                                              R"(,"SecretAccessKey":"S","SessionToken":"T"})");
  if (c) return json::format_rfc3339(c->expiration);
  return c.error().source()->message;
}

TEST(RemoteCredentials, ExpirationForms) {
  // The prefix is 32 bytes long; the record places a date failure after the value.
  EXPECT_EQ(expiration("\"2025-04-11T12:20:30+02:00\""), "2025-04-11T10:20:30Z");
  // Microseconds are kept and printed with six digits.
  EXPECT_EQ(expiration("\"2025-04-11T10:20:30.000250Z\""), "2025-04-11T10:20:30.000250Z");
  // A space in place of T is accepted, and the output uses T.
  EXPECT_EQ(expiration("\"2025-04-11 10:20:30Z\""), "2025-04-11T10:20:30Z");
  // 32 prefix bytes plus the two quote characters give column 34. A wrong type, as on the next
  // line, is placed at the value's end instead (33 for "5").
  EXPECT_EQ(expiration("\"\""), "Invalid RFC3339 date: premature end of input at line 1 column 34");
  EXPECT_EQ(expiration("5"), "invalid type: integer `5`, expected a string at line 1 column 33");
  // The value with quotes is 25 bytes, so 32 + 25 gives column 57.
  EXPECT_EQ(expiration("\"2025-04-11 10:20:30 UTC\""),
            "Invalid RFC3339 date: input contains invalid characters at line 1 column 57");
  // +24:00 is an out-of-range offset; 32 + 27 gives column 59.
  EXPECT_EQ(expiration("\"2025-04-11T10:20:30+24:00\""), "Invalid RFC3339 date: input is out of range at line 1 column 59");
  // A trailing space inside the string fails; 32 + 23 gives column 55.
  EXPECT_EQ(expiration("\"2025-04-11T10:20:30Z \""), "Invalid RFC3339 date: trailing input at line 1 column 55");
}

TEST(RemoteCredentials, ArrayForm) {
  // The positional form orders the fields as access key id, expiration, secret key, session token.
  auto c = RemoteCredentials::from_json_slice(R"(["A","2025-04-11T10:20:30Z","S","T"])");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->access_key_id, "A");
  EXPECT_EQ(c->session_token, "T");
  EXPECT_EQ(failure(RemoteCredentials::from_json_slice(R"(["A","2025-04-11T10:20:30Z","S"])")),
            "invalid length 3, expected struct RemoteCredentials with 4 elements at line 1 column 32");
  // A bare number is a wrong type, reported at its own column.
  EXPECT_EQ(failure(RemoteCredentials::from_json_slice("5")),
            "invalid type: integer `5`, expected struct RemoteCredentials at line 1 column 1");
}

TEST(Records, DebugFormsHideSecrets) {
  auto t = RemoteTokens::from_json_slice(fixture("tokens.json"));
  auto c = RemoteCredentials::from_json_slice(fixture("credentials.json"));
  ASSERT_TRUE(t && c);
  // Tokens print as <redacted> and the timestamp stays readable. For credentials, neither secret
  // nor the key id's prefix appears.
  EXPECT_EQ(t->debug(),
            "RemoteTokens { access_token: \"<redacted>\", refresh_token: \"<redacted>\", expires_at: 2025-04-11T10:20:30Z }");
  EXPECT_EQ(c->debug().find("sk-secret"), std::string::npos);
  EXPECT_EQ(c->debug().find("AKIA"), std::string::npos);
  EXPECT_EQ(c->debug().find("st-secret"), std::string::npos);
}

TEST(Records, ReaderFailureCanBeReportedAsHttp) {
  auto r = RemoteTokens::from_json_slice("{");
  ASSERT_FALSE(r);
  // Wrapping keeps the JSON message and prefixes it with the Http kind's text.
  const Error http = Error::wrap(ErrorKind::Http, *r.error().source());
  EXPECT_EQ(http.message(), "HTTP client error: EOF while parsing an object at line 1 column 1");
}

}  // namespace
}  // namespace zelto::catalog

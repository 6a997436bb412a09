// The records kept per catalog host: their file forms, the conversions from the catalog's replies,
// and the debug forms that never show a secret.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "auth/convert.hpp"
#include "auth/records.hpp"
#include "catalog/records.hpp"
#include "json/rfc3339.hpp"
#include "peer_process.hpp"

namespace zelto::auth {
namespace {

// Parses a strict RFC 3339 text and dereferences the result unchecked, so it is used only with
// valid texts.
UtcTime instant(std::string_view text) { return *json::parse_rfc3339_strict(text); }

// Parses a catalog token reply, then converts it. EXPECT_TRUE lets the test go on and report the
// parse message.
Tokens tokens_of(std::string_view reply) {
  auto remote = catalog::RemoteTokens::from_json_slice(reply);
  EXPECT_TRUE(remote) << remote.error().message();
  return tokens_from_remote(std::move(*remote));
}

// Builds a catalog credentials reply with the given Expiration text and fixed AK/SK/ST values,
// then converts it to Credentials.
Credentials credentials_of(std::string_view expiration) {
  const std::string reply = std::string(R"({"AccessKeyId":"AK","Expiration":")") + std::string(expiration) +
                            R"(","SecretAccessKey":"SK","SessionToken":"ST"})";
  auto remote = catalog::RemoteCredentials::from_json_slice(reply);
  EXPECT_TRUE(remote) << expiration << ": " << remote.error().message();
  return credentials_from_remote(std::move(*remote));
}

// The reply's key order and the unknown "x" key do not matter. The file form is compact JSON in
// access, refresh, expiry order, with the integer epoch seconds written as whole-second UTC text.
TEST(TokensFile, IsCompactJsonInFieldOrderWithAWholeSecond) {
  const Tokens t = tokens_of(R"({"refresh_token":"r-1","expires_at":1744366830,"access_token":"a-1","x":[]})");
  EXPECT_EQ(t.access_token, "a-1");
  EXPECT_EQ(t.refresh_token, "r-1");
  EXPECT_EQ(*t.serialize(), R"({"access_token":"a-1","refresh_token":"r-1","expires_at":"2025-04-11T10:20:30Z"})");
}

// Epoch 0 and -1 convert to exactly the epoch start and one second before it. A fraction, an
// exponent form, a quoted number and null are all refused as the expiry.
TEST(TokensFile, EpochEdgesOfTheExpiry) {
  EXPECT_EQ(*tokens_of(R"({"access_token":"a","refresh_token":"r","expires_at":0})").serialize(),
            R"({"access_token":"a","refresh_token":"r","expires_at":"1970-01-01T00:00:00Z"})");
  EXPECT_EQ(*tokens_of(R"({"access_token":"a","refresh_token":"r","expires_at":-1})").serialize(),
            R"({"access_token":"a","refresh_token":"r","expires_at":"1969-12-31T23:59:59Z"})");
  for (const char* refused : {"0.5", "1e9", "\"0\"", "null"}) {
    auto r = catalog::RemoteTokens::from_json_slice(
        std::string(R"({"access_token":"a","refresh_token":"r","expires_at":)") + refused + "}");
    EXPECT_FALSE(r) << refused;
  }
}

struct ExpirationCase {
  const char* sent;
  const char* stored;
};

// The offset is folded into UTC; for example, 12:20:30+02:00 is stored as 10:20:30Z. Fractions of
// 3, 6 and 9 digits are kept, and a tenth digit is dropped. A space or a lowercase t is accepted
// as the separator.
TEST(CredentialsFile, KeepsTheInstantInUtcWithTheFractionItCarries) {
  const ExpirationCase cases[] = {
      {"2025-04-11T12:20:30+02:00", "2025-04-11T10:20:30Z"},
      {"2025-04-11T10:20:30.250Z", "2025-04-11T10:20:30.250Z"},
      {"2025-04-11T10:20:30.000250Z", "2025-04-11T10:20:30.000250Z"},
      {"2025-04-11T10:20:30.123456789Z", "2025-04-11T10:20:30.123456789Z"},
      {"2025-04-11T10:20:30.1234567891Z", "2025-04-11T10:20:30.123456789Z"},
      {"2025-04-11 10:20:30Z", "2025-04-11T10:20:30Z"},
      {"2025-04-11t10:20:30-00:30", "2025-04-11T10:50:30Z"},
      {"2025-04-11T00:20:30+23:59", "2025-04-10T00:21:30Z"},
  };
  for (const auto& c : cases) {
    const Credentials cr = credentials_of(c.sent);
    EXPECT_EQ(*cr.serialize(), std::string(R"({"access_key":"AK","secret_key":"SK","token":"ST","expires_at":")") +
                                   c.stored + "\"}")
        << c.sent;
  }
  // The catalog reply parser refuses an empty text, a date alone, a " UTC" suffix, a missing
  // offset, a +24:00 offset and trailing characters, each with an "Invalid RFC3339 date: "
  // message. A numeric Expiration is refused as well.
  for (const char* refused : {"", "2025-04-11", "2025-04-11 10:20:30 UTC", "2025-04-11T10:20:30",
                              "2025-04-11T10:20:30+24:00", "2025-04-11T10:20:30Zx"}) {
    const std::string reply = std::string(R"({"AccessKeyId":"AK","Expiration":")") + refused +
                              R"(","SecretAccessKey":"SK","SessionToken":"ST"})";
    auto r = catalog::RemoteCredentials::from_json_slice(reply);
    ASSERT_FALSE(r) << refused;
    EXPECT_NE(r.error().message().find("Invalid RFC3339 date: "), std::string::npos) << r.error().message();
  }
  EXPECT_FALSE(catalog::RemoteCredentials::from_json_slice(
      R"({"AccessKeyId":"AK","Expiration":1744366830,"SecretAccessKey":"SK","SessionToken":"ST"})"));
}

// The key order in the reply is irrelevant, and each remote field lands in its matching
// Credentials member.
TEST(CredentialsFile, TheConversionMovesEveryField) {
  auto remote = catalog::RemoteCredentials::from_json_slice(
      R"({"SessionToken":"ST","SecretAccessKey":"SK","Expiration":"2025-04-11T10:20:30Z","AccessKeyId":"AK"})");
  ASSERT_TRUE(remote);
  const Credentials c = credentials_from_remote(std::move(*remote));
  EXPECT_EQ(c, (Credentials{"AK", "SK", "ST", instant("2025-04-11T10:20:30Z")}));
}

TEST(RecordFiles, ReadBackWhatIsWrittenAndTheLenientForms) {
  const Tokens t{"a\"b\\c\n\x01/é", "r\t", instant("2025-04-11T10:20:30.5Z")};
  const std::string text = *t.serialize();
  EXPECT_EQ(text, "{\"access_token\":\"a\\\"b\\\\c\\n\\u0001/é\",\"refresh_token\":\"r\\t\","
                  "\"expires_at\":\"2025-04-11T10:20:30.500Z\"}");
  EXPECT_EQ(*Tokens::from_json_slice(text), t);
  EXPECT_EQ(text.find('\n'), std::string::npos);

  const Credentials c{"AK", "SK", "ST", instant("2025-04-11T10:20:30Z")};
  EXPECT_EQ(*Credentials::from_json_slice(*c.serialize()), c);
  // Reading the file forms is more lenient than the catalog reply parser: an offset, lowercase
  // t/z, a space separator and a " UTC"/" utc" suffix are all accepted, for both Tokens and
  // Credentials.
  for (const char* stored : {"2025-04-11T12:20:30+02:00", "2025-04-11t10:20:30z", "2025-04-11 10:20:30Z",
                             "2025-04-11 10:20:30 UTC", "2025-04-11T10:20:30 utc"}) {
    const std::string file = std::string(R"({"access_key":"AK","secret_key":"SK","token":"ST","expires_at":")") +
                             stored + "\"}";
    auto read = Credentials::from_json_slice(file);
    ASSERT_TRUE(read) << stored << ": " << read.error().message();
    EXPECT_EQ(*read, c) << stored;
    auto tokens = Tokens::from_json_slice(std::string(R"({"access_token":"a","refresh_token":"r","expires_at":")") +
                                          stored + "\"}");
    ASSERT_TRUE(tokens) << stored;
    EXPECT_EQ(tokens->expires_at, c.expires_at);
  }
}

TEST(RecordFiles, AnIndependentJsonReaderReadsTheSameValues) {
  // Python's json module reads what we write back to the same texts.
  const Tokens t{"tok \"q\" \\ \x1f é 😀", "ref/</script>", instant("2030-01-01T00:00:00Z")};
  testing::TempDir dir("zelto-records-");
  const auto file = dir.path() / "tokens.json";
  std::ofstream(file, std::ios::binary) << *t.serialize();
  const auto out = dir.path() / "out.txt";
  const std::string cmd = "python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
                          "print(json.dumps([list(d.keys()), d[\"access_token\"], d[\"refresh_token\"], d[\"expires_at\"]]))' " +
                          file.string() + " > " + out.string();
  ASSERT_EQ(testing::run_shell(cmd), 0);
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(),
            "[[\"access_token\", \"refresh_token\", \"expires_at\"], \"tok \\\"q\\\" \\\\ \\u001f \\u00e9 "
            "\\ud83d\\ude00\", \"ref/</script>\", \"2030-01-01T00:00:00Z\"]\n");
}

// A byte 0xff is not valid UTF-8, so serialize fails with ErrorKind::Json instead of producing a
// file text.
TEST(RecordFiles, ATextThatIsNotUtf8CannotBeWritten) {
  const Tokens t{"\xff", "r", {}};
  auto r = t.serialize();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Json);
}

// Reading errors carry a "JSON error: " prefix, the reader's text and the line and column. The
// array form is read positionally, so a wrong length reports the expected count (3 for Tokens, 4
// for Credentials).
TEST(RecordFiles, ReadingFailuresAreJsonWithTheReadersText) {
  auto empty = Tokens::from_json_slice("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "JSON error: EOF while parsing a value at line 1 column 0");
  auto missing = Credentials::from_json_slice(R"({"access_key":"a","secret_key":"s"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "JSON error: missing field `token` at line 1 column 35");
  auto twice = Tokens::from_json_slice(R"({"access_token":"a","access_token":"a"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "JSON error: duplicate field `access_token` at line 1 column 34");
  auto short_array = Credentials::from_json_slice(R"(["a","b"])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message(),
            "JSON error: invalid length 2, expected struct Credentials with 4 elements at line 1 column 9");
  auto short_tokens = Tokens::from_json_slice(R"(["a"])");
  ASSERT_FALSE(short_tokens);
  EXPECT_EQ(short_tokens.error().message(),
            "JSON error: invalid length 1, expected struct Tokens with 3 elements at line 1 column 5");
  auto null_date = Tokens::from_json_slice(R"({"access_token":"a","refresh_token":"r","expires_at":null})");
  ASSERT_FALSE(null_date);
  EXPECT_EQ(null_date.error().message(),
            "JSON error: invalid type: null, expected an RFC 3339 formatted date and time string at line 1 column 57");
}

// debug() replaces each secret with "<redacted>" but shows the expiry. Gtest's printer must hide
// them too, so a failed assertion cannot print a secret.
TEST(RecordDebugForms, ShowTheExpiryAndNoSecret) {
  const Tokens t{"SECRET-A", "SECRET-R", instant("2025-04-11T10:20:30Z")};
  const Credentials c{"SECRET-K", "SECRET-S", "SECRET-T", instant("2025-04-11T10:20:30.25Z")};
  EXPECT_EQ(t.debug(),
            "Tokens { access_token: \"<redacted>\", refresh_token: \"<redacted>\", expires_at: 2025-04-11T10:20:30Z }");
  EXPECT_EQ(c.debug(),
            "Credentials { access_key: \"<redacted>\", secret_key: \"<redacted>\", token: \"<redacted>\", "
            "expires_at: 2025-04-11T10:20:30.250Z }");
  EXPECT_EQ(::testing::PrintToString(t).find("SECRET"), std::string::npos);
  EXPECT_EQ(::testing::PrintToString(c).find("SECRET"), std::string::npos);
}

// valid_at is a strict less-than: one nanosecond before the expiry is valid, and the expiry
// instant itself is not.
TEST(RecordValidity, CredentialsAreValidOnlyStrictlyBeforeTheirExpiry) {
  const Credentials c{"k", "s", "t", instant("2025-04-11T10:20:30Z")};
  EXPECT_TRUE(c.valid_at(c.expires_at - std::chrono::nanoseconds(1)));
  EXPECT_FALSE(c.valid_at(c.expires_at));
  EXPECT_FALSE(c.valid_at(c.expires_at + std::chrono::nanoseconds(1)));
}

}  // namespace
}  // namespace zelto::auth

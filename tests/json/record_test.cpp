// Declared records: object and array forms, presence rules, custom value readers and maps, with
// the exact texts and positions of their failures.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/namespace.hpp"
#include "json/record.hpp"
#include "json/rfc3339.hpp"

namespace zelto::json {
namespace {

// The stored-credentials shape: three texts and a stored date-time.
struct Creds {
  std::string access_key, secret_key, token;
  UtcTime expires_at{};
};

// Built once, on the first call, as a function-local static. The order of the required calls is
// also the element order of the array form, so ["AK","SK","T",date] fills access_key, secret_key,
// token and expires_at in turn.
const Record<Creds>& creds_record() {
  static const auto record = Record<Creds>("Credentials")
                                 .required("access_key", &Creds::access_key, string())
                                 .required("secret_key", &Creds::secret_key, string())
                                 .required("token", &Creds::token, string())
                                 .required("expires_at", &Creds::expires_at, rfc3339_lenient());
  return record;
}

// The catalog's credentials reply: a strictly read date-time in second place.
struct Reply {
  std::string key;
  UtcTime expiration{};
  std::string secret, session;
};

// The date-time reader here is the strict one, placed second, so in the array form the date is the
// second element. StrictDate shows it refusing the space-separated "UTC" layout that the lenient
// reader takes.
const Record<Reply>& reply_record() {
  static const auto record = Record<Reply>("RemoteCredentials")
                                 .required("AccessKeyId", &Reply::key, string())
                                 .required("Expiration", &Reply::expiration, rfc3339_strict())
                                 .required("SecretAccessKey", &Reply::secret, string())
                                 .required("SessionToken", &Reply::session, string());
  return record;
}

// Folds success and failure into one string so each table row compares a single expected text. The
// date is re-formatted through format_rfc3339, which writes it in Z form, so the +02:00 input
// yields the same kRead.
std::string creds_outcome(std::string_view text) {
  auto c = creds_record().from_slice(text);
  if (!c) return c.error().source()->message;
  return c->access_key + "|" + c->secret_key + "|" + c->token + "|" + format_rfc3339(c->expires_at);
}

// One table row: the text handed to creds_record, and either the joined fields or the exact
// failure message with its position.
struct RecordCase {
  std::string input;
  std::string expected;
};

// A duplicate field is reported once the repeated key and any whitespace after it have been read.
// That gives column 30 when the colon follows directly, and column 32 when a space comes first.
class CredentialsTable : public ::testing::TestWithParam<RecordCase> {};

TEST_P(CredentialsTable, Reads) { EXPECT_EQ(creds_outcome(GetParam().input), GetParam().expected); }

// The four members without braces, 83 characters long, so rows can wrap them or append members. In
// "{"+kFour+"} {}" the closing brace sits at column 85 and the stray '{' at column 87, the column
// that row expects.
const std::string kFour = R"("access_key":"AK","secret_key":"SK","token":"T","expires_at":"2025-04-11T10:20:30Z")";
// What creds_outcome returns for any successful read of the four members, whatever order, form or
// date layout they arrive in.
const std::string kRead = "AK|SK|T|2025-04-11T10:20:30Z";

// Columns are 1-based, except on empty input, which gives column 0. A scalar of the wrong type is
// placed at its last character: "-5" at column 2, true at column 18. An array or object of the
// wrong type is placed at the colon just before it (column 14). A missing field is placed at the
// closing brace, and a date refusal at the closing quote of the date string.
INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialsTable,
    ::testing::Values(
        RecordCase{"{" + kFour + "}", kRead},
        RecordCase{"{" + kFour + R"(,"region":{"nested":[1,{"deep":[[],{}]}],"n":1e999,"s":"\u00e9\ud800"})" + "}", kRead},
        RecordCase{R"({"expires_at":"2025-04-11T12:20:30+02:00","token":"T","secret_key":"SK","access_key":"AK"})", kRead},
        RecordCase{R"(["AK","SK","T","2025-04-11T10:20:30Z"])", kRead},
        RecordCase{R"(  [ "AK" , "SK","T","2025-04-11 10:20:30 UTC" ]  )", kRead},
        RecordCase{R"({"access_key":"AK","secret_key":"SK","token":"T","expires_at":"2025-04-11 10:20:30 UTC"})", kRead},
        RecordCase{"{" + kFour + "}\n\t ", kRead},
        RecordCase{R"(["AK","SK"])", "invalid length 2, expected struct Credentials with 4 elements at line 1 column 11"},
        RecordCase{"[]", "invalid length 0, expected struct Credentials with 4 elements at line 1 column 2"},
        RecordCase{R"(["AK","SK","T","2025-04-11T10:20:30Z","x"])", "trailing characters at line 1 column 39"},
        RecordCase{R"(["AK","SK","T","2025-04-11T10:20:30Z",])", "trailing comma at line 1 column 39"},
        RecordCase{R"(["AK","SK",])", "trailing comma at line 1 column 12"},
        RecordCase{R"({"access_key":"A","access_key":"A"})", "duplicate field `access_key` at line 1 column 30"},
        RecordCase{R"({"access_key":"A", "access_key" :"B"})", "duplicate field `access_key` at line 1 column 32"},
        RecordCase{R"({"access_key":"A","secret_key":"S"})", "missing field `token` at line 1 column 35"},
        RecordCase{"{}", "missing field `access_key` at line 1 column 2"},
        RecordCase{"{\n}", "missing field `access_key` at line 2 column 1"},
        RecordCase{R"({"access_key":"A","secret_key":"S","token":"T","expires_at":null})",
                   "invalid type: null, expected an RFC 3339 formatted date and time string at line 1 column 64"},
        RecordCase{R"({"access_key":"A","secret_key":"S","token":"T","expires_at":"2025-04-11"})",
                   "premature end of input at line 1 column 72"},
        RecordCase{R"({"access_key":"A","secret_key":"S","token":"T","expires_at":"2025-04-11T10:20:30Zx"})",
                   "trailing input at line 1 column 83"},
        RecordCase{R"({"access_key":5})", "invalid type: integer `5`, expected a string at line 1 column 15"},
        RecordCase{R"({"access_key":-1.5e3})", "invalid type: floating point `-1500.0`, expected a string at line 1 column 20"},
        RecordCase{R"({"access_key":[1]})", "invalid type: sequence, expected a string at line 1 column 14"},
        RecordCase{R"({"access_key":{"a":1}})", "invalid type: map, expected a string at line 1 column 14"},
        RecordCase{R"({"access_key":true})", "invalid type: boolean `true`, expected a string at line 1 column 18"},
        RecordCase{R"("x\ty")", "invalid type: string \"x\\ty\", expected struct Credentials at line 1 column 6"},
        RecordCase{"5", "invalid type: integer `5`, expected struct Credentials at line 1 column 1"},
        RecordCase{"-5", "invalid type: integer `-5`, expected struct Credentials at line 1 column 2"},
        RecordCase{"1.5", "invalid type: floating point `1.5`, expected struct Credentials at line 1 column 3"},
        RecordCase{"false", "invalid type: boolean `false`, expected struct Credentials at line 1 column 5"},
        RecordCase{"null", "invalid type: null, expected struct Credentials at line 1 column 4"},
        RecordCase{"", "EOF while parsing a value at line 1 column 0"},
        RecordCase{"x", "expected value at line 1 column 1"},
        RecordCase{"{" + kFour + "} {}", "trailing characters at line 1 column 87"},
        RecordCase{"{" + kFour + ",\"x\":[1,}", "expected value at line 1 column 93"},
        RecordCase{"{" + kFour + ",\"x\":{\"a\":1,}}", "key must be a string at line 1 column 97"},
        RecordCase{"{" + kFour + ",\"x\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 90"},
        RecordCase{"{" + kFour + ",\"x\":-}", "invalid number at line 1 column 91"},
        RecordCase{"{" + kFour + ",}", "trailing comma at line 1 column 86"},
        RecordCase{R"({"access_key":"A")", "EOF while parsing an object at line 1 column 17"},
        RecordCase{R"({"acc\u0065ss_key":"A","access_key":"B"})", "duplicate field `access_key` at line 1 column 35"},
        RecordCase{R"({"Access_key":"A"})", "missing field `access_key` at line 1 column 18"}));

// message() puts "JSON error: " before the source message. The strict refusal sits at the closing
// quote of the date string (column 57), with "Invalid RFC3339 date:" before the reader's own
// reason.
TEST(StrictDate, FailsAtTheEnclosingRecord) {
  auto r = reply_record().from_slice(R"({"AccessKeyId":"A","Expiration":"2025-04-11 10:20:30 UTC","SecretAccessKey":"S","SessionToken":"T"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "JSON error: Invalid RFC3339 date: input contains invalid characters at line 1 column 57");
  auto last = reply_record().from_slice(R"({"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"x"})");
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().source()->message, "Invalid RFC3339 date: premature end of input at line 1 column 77");
  // A non-string date gets the ordinary type error at the value (column 33) rather than a date
  // error. It is reported before the members still missing after it are noticed.
  auto typed = reply_record().from_slice(R"({"AccessKeyId":"A","Expiration":5})");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().source()->message, "invalid type: integer `5`, expected a string at line 1 column 33");
  auto ok = reply_record().from_slice(R"({"AccessKeyId":"A","Expiration":"2025-04-11T12:20:30.250+02:00","SecretAccessKey":"S","SessionToken":"T"})");
  ASSERT_TRUE(ok);
  // The fraction is kept with three digits and the offset is taken off, so 12:20:30.250+02:00
  // prints as 10:20:30.250Z.
  EXPECT_EQ(format_rfc3339(ok->expiration), "2025-04-11T10:20:30.250Z");
}

// The lineage file's shapes: optional and defaulted members, maps keyed by parsed namespaces.
struct PathSt {
  UtcTime timestamp{};
  std::string hash;
};
struct Commit {
  UtcTime timestamp{};
  std::string hash;
  std::vector<std::string> prev_hashes;
};
struct Package {
  // Empty both when "commit" is absent and when it is null.
  std::optional<Commit> commit;
  std::string remote, base_hash, latest_hash;
  std::map<std::string, PathSt> paths;
};
struct Domain {
  // Keyed by the Namespace parsed from each key's text; the map keeps keys in sorted order, not in
  // input order.
  std::map<Namespace, Package> packages;
  std::string home;
};

// The nested records are statics declared before domain, so path_state, commit and package already
// exist when the later records take their readers.
const Record<Domain>& domain_record() {
  static const auto path_state = Record<PathSt>("PathState")
                                     .required("timestamp", &PathSt::timestamp, rfc3339_lenient())
                                     .required("hash", &PathSt::hash, string());
  // prev_hashes is defaulted, so a commit written without it reads as an empty list.
  static const auto commit = Record<Commit>("CommitState")
                                 .required("timestamp", &Commit::timestamp, rfc3339_lenient())
                                 .required("hash", &Commit::hash, string())
                                 .defaulted("prev_hashes", &Commit::prev_hashes, list(string()));
  // commit is optional and still takes a slot in the array form, while paths is defaulted. Four
  // leading elements are enough ([null,"r3","b3","l3"] reads), although the length message counts
  // all five.
  static const auto package = Record<Package>("PackageLineage")
                                  .optional("commit", &Package::commit, optional(commit.reader()))
                                  .required("remote", &Package::remote, string())
                                  .required("base_hash", &Package::base_hash, string())
                                  .required("latest_hash", &Package::latest_hash, string())
                                  .defaulted("paths", &Package::paths, map_of<std::map<std::string, PathSt>>(path_state.reader()));
  // Converts each map key's text to a Namespace. The error string it returns becomes the failure
  // message, with the key's position appended.
  static const auto namespace_key = [](std::string&& key) -> std::expected<Namespace, std::string> {
    auto ns = Namespace::parse(key);
    if (!ns) return std::unexpected("Failed parse namespace " + ns.error().message());
    return *ns;
  };
  // Both members are defaulted, so "{}" and "[]" each read as an empty domain.
  static const auto domain = Record<Domain>("DomainLineage")
                                 .defaulted("packages", &Domain::packages,
                                            map_of<std::map<Namespace, Package>>(namespace_key, package.reader()))
                                 .defaulted("home", &Domain::home, string());
  return domain;
}

// Returns "ok", or the bare failure message with its position.
std::string domain_error(std::string_view text) {
  auto d = domain_record().from_slice(text);
  return d ? "ok" : d.error().source()->message;
}

TEST(Lineage, ReadsOptionalDefaultedAndMaps) {
  // This text fails on the second "b/x" entry, whose array of three lacks latest_hash. The
  // repeated key itself is not refused, and the unknown "extra" is skipped. Column 29 is that
  // array's closing bracket on the sixth line.
  auto d = domain_record().from_slice(R"({
  "packages": {
    "b/x": {"commit": null, "remote": "r1", "base_hash": "b", "latest_hash": "l", "extra": [1]},
    "a/y": {"commit": {"timestamp": "2025-04-11T10:20:30.5Z", "hash": "c"}, "remote": "r2", "base_hash": "",
            "latest_hash": "", "paths": {"d/f.csv": {"timestamp": "2025-04-11T12:00:00+02:00", "hash": "h"}}},
    "b/x": [null, "r3", "b3"]
  },
  "home": "/home/u"
})");
  ASSERT_FALSE(d) << "an array of three is too short for a package";
  EXPECT_EQ(d.error().source()->message, "invalid length 3, expected struct PackageLineage with 5 elements at line 6 column 29");

  // The same shape, with the repeated entry now four elements long. That is enough because paths
  // is defaulted.
  auto ok = domain_record().from_slice(R"({"packages":{"b/x":{"remote":"r1","base_hash":"b","latest_hash":"l"},
    "a/y":{"commit":{"timestamp":"2025-04-11T10:20:30.5Z","hash":"c"},"remote":"r2","base_hash":"","latest_hash":"",
           "paths":{"d/f.csv":{"timestamp":"2025-04-11T12:00:00+02:00","hash":"h"}}},
    "b/x":[null,"r3","b3","l3"]},"home":"/home/u"})");
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_EQ(ok->packages.size(), 2u);
  // The map orders by key, so begin() is "a/y" even though "b/x" came first in the text.
  const Package& ay = ok->packages.begin()->second;
  EXPECT_EQ(ok->packages.begin()->first.to_string(), "a/y");
  ASSERT_TRUE(ay.commit);
  EXPECT_TRUE(ay.commit->prev_hashes.empty());
  // The half second written ".5" prints with three digits as ".500".
  EXPECT_EQ(format_rfc3339(ay.commit->timestamp), "2025-04-11T10:20:30.500Z");
  // The +02:00 offset is removed, so 12:00 becomes 10:00Z.
  EXPECT_EQ(format_rfc3339(ay.paths.at("d/f.csv").timestamp), "2025-04-11T10:00:00Z");
  // A Namespace built from its prefix and name finds the entry that was read from the text "b/x".
  const Package& bx = ok->packages.at(Namespace{"b", "x"});
  EXPECT_EQ(bx.remote, "r3") << "the later entry of a repeated key is kept";
  // The null first element leaves commit empty, and the missing fifth element leaves paths empty.
  EXPECT_FALSE(bx.commit);
  EXPECT_TRUE(bx.paths.empty());
  EXPECT_EQ(ok->home, "/home/u");
}

TEST(Lineage, FailureTexts) {
  EXPECT_EQ(domain_error("{}"), "ok");
  EXPECT_EQ(domain_error("[]"), "ok");
  // "nope" has no divider, so the key converter refuses it. The error sits at the key's closing
  // quote, column 19.
  EXPECT_EQ(domain_error(R"({"packages":{"nope":{}},"home":"h"})"),
            "Failed parse namespace Invalid namespace: Failed to parse namespace at line 1 column 19");
  // Missing fields are checked at the package's closing brace (column 34) and reported in
  // declaration order, so remote is named before base_hash.
  EXPECT_EQ(domain_error(R"({"packages":{"a/b":{"commit":null}}})"), "missing field `remote` at line 1 column 34");
  EXPECT_EQ(domain_error(R"({"packages":{"a/b":{"remote":"r"}}})"), "missing field `base_hash` at line 1 column 33");
  EXPECT_EQ(domain_error(R"({"packages":{"a/b":[null]}})"),
            "invalid length 1, expected struct PackageLineage with 5 elements at line 1 column 25");
  // The first array element is commit, read through optional(commit.reader()), so "x" is refused
  // as a CommitState rather than as a string.
  EXPECT_EQ(domain_error(R"({"packages":{"a/b":["x"]}})"),
            "invalid type: string \"x\", expected struct CommitState at line 1 column 23");
  // Placed at the colon (column 12), before the bracket, like the other wrong-type containers.
  EXPECT_EQ(domain_error(R"({"packages":[]})"), "invalid type: sequence, expected a map at line 1 column 12");
  // Record fields must not repeat, although map keys may.
  EXPECT_EQ(domain_error(R"({"packages":{},"packages":{}})"), "duplicate field `packages` at line 1 column 25");
  EXPECT_EQ(domain_error(R"({"packages":{"a/b":{"commit":{"timestamp":"2025-04-11T10:20:30Z","hash":"c","prev_hashes":[1]}}}})"),
            "invalid type: integer `1`, expected a string at line 1 column 92");
  EXPECT_EQ(domain_error(R"({"home":5})"), "invalid type: integer `5`, expected a string at line 1 column 9");
  // Text after the top-level value is refused at its first character, column 14.
  EXPECT_EQ(domain_error("{\"home\":\"h\"} x"), "trailing characters at line 1 column 14");
}

// The optional member may be missing or null in the object form, but the array form must still
// hold its slot.
TEST(Presence, OptionalNeedsItsElementInTheArrayForm) {
  struct Pair {
    std::string a;
    std::optional<std::string> b;
  };
  static const auto record = Record<Pair>("Pair").required("a", &Pair::a, string()).optional("b", &Pair::b, optional(string()));
  auto missing = record.from_slice(R"({"a":"x"})");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->b);
  auto null = record.from_slice(R"({"a":"x","b":null})");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->b);
  auto short_array = record.from_slice(R"(["x"])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().source()->message, "invalid length 1, expected struct Pair with 2 elements at line 1 column 5");
  // With a single member the message uses the singular "element".
  auto single = Record<Pair>("One").required("a", &Pair::a, string()).from_slice("[]");
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().source()->message, "invalid length 0, expected struct One with 1 element at line 1 column 2");
}

// A number of the right kind but out of range is an "invalid value" (-1 for u64, 2^63 for i64). A
// number of the wrong kind is an "invalid type" (1.0 for u64).
TEST(ValueReaders, NumbersBooleansVariants) {
  EXPECT_EQ(*from_slice<std::uint64_t>("18446744073709551615", u64()), 18446744073709551615ULL);
  EXPECT_EQ(from_slice<std::uint64_t>("-1", u64()).error().source()->message,
            "invalid value: integer `-1`, expected u64 at line 1 column 2");
  EXPECT_EQ(from_slice<std::uint64_t>("1.0", u64()).error().source()->message,
            "invalid type: floating point `1.0`, expected u64 at line 1 column 3");
  EXPECT_EQ(from_slice<std::int64_t>("9223372036854775808", i64()).error().source()->message,
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  // f64 also takes an integer literal.
  EXPECT_EQ(*from_slice<double>("7", f64()), 7.0);
  EXPECT_EQ(from_slice<double>("\"7\"", f64()).error().source()->message,
            "invalid type: string \"7\", expected f64 at line 1 column 3");
  EXPECT_EQ(*from_slice<bool>(" true ", boolean()), true);
  // boolean refuses numbers, so 1 is not read as true.
  EXPECT_EQ(from_slice<bool>("1", boolean()).error().source()->message,
            "invalid type: integer `1`, expected a boolean at line 1 column 1");
  // variant yields the index of the matching name. Matching is case-sensitive, so "sha256" does
  // not match "SHA256".
  const auto hash_type = variant({"SHA256", "sha2-256-chunked"});
  EXPECT_EQ(*from_slice<std::size_t>("\"sha2-256-chunked\"", hash_type), 1u);
  EXPECT_EQ(from_slice<std::size_t>("\"sha256\"", hash_type).error().source()->message,
            "unknown variant `sha256`, expected `SHA256` or `sha2-256-chunked` at line 1 column 8");
  // The phrasing depends on how many names there are: "expected `a`" for one, "or" between two,
  // and "one of" with commas for three.
  EXPECT_EQ(unknown_variant("x", {"a", "b", "c"}), "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_variant("x", {"a"}), "unknown variant `x`, expected `a`");
  // Column 0, because nothing has been consumed when the object is met.
  EXPECT_EQ(from_slice<std::vector<std::string>>("{}", list(string())).error().source()->message,
            "invalid type: map, expected a sequence at line 1 column 0");
}

TEST(ValueReaders, StringAsPlacesItsRefusalAfterTheString) {
  // string_as reads a string first, then applies the converter. A converter refusal is placed
  // after the string (column 5, the closing quote of "ab"). A non-string is refused with the given
  // description as the expectation.
  const auto ns = string_as<Namespace>("a string prefix and a string name divided with /",
                                       [](std::string_view s) -> std::expected<Namespace, std::string> {
                                         auto n = Namespace::parse(s);
                                         if (!n) return std::unexpected("Failed parse namespace " + n.error().message());
                                         return *n;
                                       });
  EXPECT_EQ(from_slice<std::vector<Namespace>>("[\"ab\"]", list(ns)).error().source()->message,
            "Failed parse namespace Invalid namespace: Failed to parse namespace at line 1 column 5");
  EXPECT_EQ(from_slice<Namespace>("5", ns).error().source()->message,
            "invalid type: integer `5`, expected a string prefix and a string name divided with / at line 1 column 1");
}

TEST(FromValue, ReadsWithoutPositions) {
  // Members are inserted in a different order from the record's, plus an unknown "other".
  // from_value matches them by name and skips the rest.
  Value v = Value::object();
  v["token"] = "T";
  v["expires_at"] = "2025-04-11T10:20:30Z";
  v["secret_key"] = "SK";
  v["access_key"] = "AK";
  v["other"] = Value::array({1, 2});
  auto c = creds_record().from_value(v);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->access_key, "AK");

  v["token"] = 5;
  auto typed = creds_record().from_value(v);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().message(), "JSON error: invalid type: integer `5`, expected a string");
  EXPECT_EQ(typed.error().source()->debug, "Error(\"invalid type: integer `5`, expected a string\", line: 0, column: 0)");

  auto missing = creds_record().from_value(Value::object());
  EXPECT_EQ(missing.error().source()->message, "missing field `access_key`");
  auto surplus = creds_record().from_value(Value::array({"a", "b", "c", "2025-04-11T10:20:30Z", "e", "f"}));
  // A long array gets its own message here, where from_slice reports trailing characters.
  EXPECT_EQ(surplus.error().source()->message, "invalid length 6, expected fewer elements in array");
  auto short_array = creds_record().from_value(Value::array({"a"}));
  EXPECT_EQ(short_array.error().source()->message, "invalid length 1, expected struct Credentials with 4 elements");
  auto scalar = creds_record().from_value(Value(nullptr));
  EXPECT_EQ(scalar.error().source()->message, "invalid type: null, expected struct Credentials");
  // The second element is the strict Expiration, so "bad" fails as a date.
  auto strict = reply_record().from_value(Value::array({"A", "bad", "S", "T"}));
  EXPECT_EQ(strict.error().source()->message, "Invalid RFC3339 date: premature end of input");
}

TEST(Nesting, RecordsCountTowardsTheLimit) {
  struct Node {
    std::vector<Node> children;
  };
  // The record is declared first and its member added afterwards, because the member's reader
  // calls node.read and must refer to a record that already exists. The static bool makes the
  // addition run only once.
  static Record<Node> node("Node");
  static const bool init = [] {
    node.defaulted("c", &Node::children, list(ValueReader<Node>([](Reader& r) { return node.read(r); })));
    return true;
  }();
  (void)init;
  std::string deep;
  // Each level is an object plus an array, so 63 levels nest 126 containers and are accepted.
  for (int i = 0; i < 63; ++i) deep += "{\"c\":[";
  for (int i = 0; i < 63; ++i) deep += "]}";
  EXPECT_TRUE(node.from_slice(deep));
  std::string deeper;
  // 64 levels would nest 128 containers, since records count towards the limit as well as arrays.
  // Each level is six characters, so the refusal comes at column 384, the text's last '[', before
  // the missing closings are reached.
  for (int i = 0; i < 64; ++i) deeper += "{\"c\":[";
  auto r = node.from_slice(deeper);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().source()->message, "recursion limit exceeded at line 1 column 384");
}

}  // namespace
}  // namespace zelto::json

// The JSON Lines manifest: conversions, writer, and every reader edge case with its exact result.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "checksum/codec.hpp"
#include "checksum/content_hash.hpp"
#include "manifest_io/jsonl.hpp"
#include "json/equal.hpp"
#include "json/reader.hpp"
#include "json/write.hpp"
#include "manifest/top_hash.hpp"

namespace zelto::manifest_io {
namespace {

// A well-formed hex digest for SHA256 content hashes.
const std::string kHex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// A well-formed base64 digest for sha2-256-chunked content hashes; substr(0, 43) below drops its
// last character to make one that does not decode.
const std::string kB64 = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
const std::string kHashJson = R"({"type":"SHA256","value":")" + kHex + R"("})";
// The header line the writer gives when there is only a version: version first, then message as
// null.
const std::string kHeader = R"({"version":"v0","message":null})";

// Parses a test's JSON text, reporting a text that does not parse and returning a default Value.
json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Tests compare metadata as compact text, whether it is held as a value or as a CompactValue.
std::string compact(const json::Value& v) { return *json::to_compact(v); }
std::string compact(const json::CompactValue& v) { return *v.to_compact(); }

// A row line in the writer's member order for a given key; rest replaces the size and meta
// members, and the physical key is built from the key with versionId 1.
std::string row_line(const std::string& key, const std::string& rest = R"("size":1,"meta":{})") {
  return R"({"logical_key":")" + key + R"(","physical_keys":["s3://b/)" + key + R"(?versionId=1"],"hash":)" +
         kHashJson + "," + rest + "}";
}

checksum::Multihash sha(std::uint8_t fill) {
  return *checksum::Multihash::wrap(checksum::kSha256Code, std::vector<std::uint8_t>(32, fill));
}

// Every row from here has size 10, hash sha(9) and a place built from its name, so only name, info
// and meta vary between cases.
Row row(std::string name, json::Value info, std::optional<json::Value> meta = std::nullopt) {
  Row r;
  r.name = std::move(name);
  r.place = "s3://bucket/" + r.name.text() + "?versionId=v";
  r.size = 10;
  r.hash = sha(9);
  r.info = std::move(info);
  r.meta = std::move(meta);
  return r;
}

Header header(std::string_view info, std::optional<json::Value> meta = std::nullopt) {
  Header h;
  h.info = J(info);
  h.meta = std::move(meta);
  return h;
}

// Table to manifest to text, each step's failure reported with its message.
std::string write_table(const Table& t) {
  auto m = JsonlManifest::from_table(t);
  EXPECT_TRUE(m) << m.error().message();
  auto text = write_jsonl_manifest(*m);
  EXPECT_TRUE(text) << text.error().message();
  return *text;
}

// ---- Header line.

TEST(JsonlHeader, FromHeader) {
  struct Case {
    // The header line always starts with version "v0" and message, null unless info holds a string
    // message; user_meta follows only when the header has meta, a null included, with its member
    // order kept and non-ASCII written as raw UTF-8; workflow follows only when info holds one,
    // rewritten with config before id, and any other info member is dropped.
    const char* what;
    const char* info;
    std::optional<const char*> meta;
    const char* line;
  };
  const Case cases[] = {
      {"nothing but the version", R"({"version":"v0"})", std::nullopt, R"({"version":"v0","message":null})"},
      {"another version in info still gives v0", R"({"message":"m","version":"v7"})", std::nullopt,
       R"({"version":"v0","message":"m"})"},
      {"a message of another type gives null", R"({"message":5,"version":"v0"})", std::nullopt,
       R"({"version":"v0","message":null})"},
      {"info not an object", "[1]", std::nullopt, R"({"version":"v0","message":null})"},
      {"user metadata present null", R"({"message":"m"})", "null",
       R"({"version":"v0","message":"m","user_meta":null})"},
      {"user metadata kept unsorted", R"({"message":"m"})", R"({"b":1,"a":[1.0,"\u00e9"]})",
       "{\"version\":\"v0\",\"message\":\"m\",\"user_meta\":{\"b\":1,\"a\":[1.0,\"\xc3\xa9\"]}}"},
      {"workflow rewritten, other info members dropped",
       R"({"other":1,"workflow":{"id":"w","config":"s3://b/c.yml?versionId=3"},"message":"m"})", std::nullopt,
       R"({"version":"v0","message":"m","workflow":{"config":"s3://b/c.yml?versionId=3","id":"w"}})"},
  };
  for (const auto& c : cases) {
    // A meta given as text is parsed; none leaves the header's meta absent.
    const Header h = header(c.info, c.meta ? std::optional<json::Value>(J(*c.meta)) : std::nullopt);
    const std::string text = write_table(Table(h));
    EXPECT_EQ(text, std::string(c.line) + "\n") << c.what;
  }
}

TEST(JsonlHeader, UnreadableWorkflowFailsTheConversion) {
  // An unreadable workflow fails the header conversion itself, and so the whole table conversion,
  // with a Json error.
  auto m = ManifestHeader::from_header(header(R"({"version":"v0","workflow":"x"})"));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind(), ErrorKind::Json);
  auto t = JsonlManifest::from_table(Table(header(R"({"version":"v0","workflow":{"id":"w"}})")));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "JSON error: missing field `config`");
}

TEST(JsonlHeader, ToHeader) {
  // header_from_manifest_header fills info with message, version and workflow in that member
  // order, writing null for an absent message or workflow.
  ManifestHeader mh;
  mh.version = "v0";
  Header h = header_from_manifest_header(mh);
  EXPECT_EQ(compact(h.info), R"({"message":null,"version":"v0","workflow":null})");
  EXPECT_FALSE(h.meta.has_value());

  mh.message = "hi";
  // A user_meta of null must come back as present meta holding null, not as absent meta.
  mh.user_meta = json::Value(nullptr);
  mh.workflow = *Workflow::from_value(J(R"({"config":"s3://b/c.yml","id":"w","schemas":{"s":"s3://b/s.json"}})"));
  h = header_from_manifest_header(mh);
  EXPECT_EQ(compact(h.info),
            R"({"message":"hi","version":"v0","workflow":{"config":"s3://b/c.yml","id":"w","schemas":{"s":"s3://b/s.json"}}})");
  ASSERT_TRUE(h.meta.has_value());
  EXPECT_TRUE(h.meta->is_null());
}

TEST(JsonlConversions, HeaderAndRowCarryThemUnderTheirOwnNames) {
  // The user metadata travels in its own member on both sides: header user_meta becomes meta and
  // stays out of info, and converting twice gives equal results.
  ManifestHeader mh;
  mh.message = "m";
  mh.user_meta = J(R"({"k":1})");
  const Header h = header_from_manifest_header(mh);
  EXPECT_EQ(compact(h.info), R"({"message":"m","version":"v0","workflow":null})");
  EXPECT_EQ(h, header_from_manifest_header(mh));

  JsonlRow j;
  j.logical_key = "a/b";
  j.physical_key = "s3://b/a/b?versionId=1";
  j.hash = checksum::ContentHash::sha256(kHex);
  j.size = 3;
  // The row's meta member holds both: user_meta becomes the row's meta and the rest becomes info.
  j.meta = J(R"({"x":true,"user_meta":{"k":2}})");
  auto r = row_from_jsonl_row(j);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(compact(r->info), R"({"x":true})");
  ASSERT_TRUE(r->meta.has_value());
  EXPECT_EQ(compact(*r->meta), R"({"k":2})");
  EXPECT_EQ(*r, *row_from_jsonl_row(j));
}

// ---- Row lines.

TEST(JsonlRowConversion, FromRow) {
  struct Case {
    const char* what;
    Row row;
    const char* meta;
  };
  // Row meta is written as the info object with user_meta added last; info that is not an object
  // writes as {}; a user_meta member already in info is replaced in place when the row has meta
  // and kept as it is when it has none.
  const Case cases[] = {
      {"info null, no user metadata", row("a", nullptr), "{}"},
      {"info a string", row("a", "text"), "{}"},
      {"one member and user metadata last", row("a", J(R"({"x":1})"), J(R"({"u":2})")), R"({"x":1,"user_meta":{"u":2}})"},
      {"user metadata present null", row("a", J(R"({"x":1})"), json::Value(nullptr)), R"({"x":1,"user_meta":null})"},
      {"existing user_meta replaced in place", row("a", J(R"({"user_meta":0,"z":1})"), J("[3]")),
       R"({"user_meta":[3],"z":1})"},
      {"existing user_meta kept without user metadata", row("a", J(R"({"user_meta":0,"z":1})")),
       R"({"user_meta":0,"z":1})"},
  };
  // The same rows with their metadata held as texts read from a manifest, which join as texts.
  const auto as_read = [](Row r) {
    // Each value is rebuilt from its own compact text, so the same cases also run with metadata as
    // read from a line.
    r.info = *json::CompactValue::read(*r.info.to_compact());
    if (r.meta) r.meta = *json::CompactValue::read(*r.meta->to_compact());
    return r;
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const auto& c : cases) all.push_back({c.what, as_read(c.row), c.meta});
  // Only a top-level member counts as user_meta; one nested inside another member is left alone.
  all.push_back({"nested user_meta is no member", as_read(row("a", J(R"({"x":{"user_meta":1}})"), J("2"))),
                 R"({"x":{"user_meta":1},"user_meta":2})"});
  all.push_back({"empty info object", as_read(row("a", J("{}"), J("2"))), R"({"user_meta":2})"});
  for (const auto& c : all) {
    auto j = JsonlRow::from_row(c.row);
    ASSERT_TRUE(j) << c.what;
    EXPECT_EQ(j->logical_key.text(), "a");
    EXPECT_EQ(j->physical_key, c.row.place);
    EXPECT_EQ(j->size, 10u);
    // A SHA-256 multihash goes out as a SHA256 content hash of its digest in hex.
    EXPECT_EQ(j->hash, checksum::ContentHash::sha256(checksum::hex_encode(std::vector<std::uint8_t>(32, 9))));
    ASSERT_TRUE(j->meta);
    EXPECT_EQ(compact(*j->meta), c.meta) << c.what;
  }
}

TEST(JsonlRowConversion, HashWithoutTextFormFails) {
  // This code has no content-hash form, so the row conversion fails with InvalidMultihash, and so
  // does converting any table holding the row.
  Row r = row("a", nullptr);
  r.hash = *checksum::Multihash::wrap(0x12, std::vector<std::uint8_t>(32, 1));
  auto j = JsonlRow::from_row(r);
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().message(), "Invalid multihash: Unexpected code: 0x0012");
  auto t = JsonlManifest::from_table(Table(header(R"({"version":"v0"})"), {r}));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind(), ErrorKind::InvalidMultihash);
}

TEST(JsonlRowConversion, ToRow) {
  struct Case {
    const char* what;
    std::optional<const char*> meta;
    const char* info;
    std::optional<const char*> user_meta;
  };
  // Absent meta gives info null and no meta; meta that is not an object becomes info whole; a
  // top-level user_meta is taken out for meta and the last member moves into its slot, so
  // {"a":1,"user_meta":5,"b":2,"c":3} gives info {"a":1,"c":3,"b":2}.
  const Case cases[] = {
      {"meta absent", std::nullopt, "null", std::nullopt},
      {"meta not an object", "[1,2]", "[1,2]", std::nullopt},
      {"meta without user_meta", R"({"a":1,"b":2})", R"({"a":1,"b":2})", std::nullopt},
      {"user_meta last", R"({"a":1,"user_meta":{"u":1}})", R"({"a":1})", R"({"u":1})"},
      {"user_meta present null", R"({"user_meta":null})", "{}", "null"},
      {"user_meta first: the last member takes its place", R"({"user_meta":5,"a":1,"b":2})", R"({"b":2,"a":1})", "5"},
      {"user_meta in the middle", R"({"a":1,"user_meta":5,"b":2,"c":3})", R"({"a":1,"c":3,"b":2})", "5"},
      {"user_meta only nested", R"({"a":{"user_meta":1}})", R"({"a":{"user_meta":1}})", std::nullopt},
      {"names holding quotes", R"({"q\"":"}","user_meta":{"v":"\"}"}})", R"({"q\"":"}"})", R"({"v":"\"}"})"},
  };
  // Each case with the metadata as a value and as the compact text a line holds.
  for (const auto& c : cases)
  for (const bool as_text : {false, true}) {
    JsonlRow j;
    j.logical_key = "dir\\f";
    j.physical_key = "file:///x";
    j.hash = checksum::ContentHash::sha256_chunked(kB64);
    j.size = 5;
    // from_compact keeps the line's text while CompactValue(J(...)) holds a parsed value; both
    // must give the same row, member order included.
    if (c.meta) j.meta = as_text ? *json::CompactValue::from_compact(*c.meta) : json::CompactValue(J(*c.meta));
    auto r = row_from_jsonl_row(j);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->name.text(), "dir\\f");
    EXPECT_EQ(r->place, "file:///x");
    EXPECT_EQ(r->size, 5u);
    // A sha2-256-chunked content hash becomes a multihash with the chunked code.
    EXPECT_EQ(r->hash.code(), checksum::kSha256ChunkedCode);
    // Member order matters here, so the texts are compared.
    EXPECT_EQ(compact(r->info), c.info) << c.what;
    ASSERT_EQ(r->meta.has_value(), c.user_meta.has_value()) << c.what;
    if (c.user_meta) {
      EXPECT_EQ(compact(*r->meta), *c.user_meta) << c.what;
    }
  }
}

TEST(JsonlRowConversion, ToRowFailsOnAHashThatDoesNotDecode) {
  JsonlRow j;
  j.logical_key = "a";
  // Base64 one character short of its padding fails with InvalidMultihash; below, three hex digits
  // fail as an odd number of digits.
  j.hash = checksum::ContentHash::sha256_chunked(kB64.substr(0, 43));
  auto r = row_from_jsonl_row(j);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidMultihash);
  j.hash = checksum::ContentHash::sha256("abc");
  EXPECT_EQ(row_from_jsonl_row(j).error().message(), "Invalid multihash: Odd number of digits");
}

TEST(JsonlRowConversion, PhysicalKeys) {
  Zelto3ManifestRow z;
  z.logical_key = "a";
  z.physical_keys = {"first", "second"};
  z.hash = checksum::ContentHash::sha256(kHex);
  // Only the first physical key survives, so converting back gives a list of one.
  auto j = JsonlRow::from_zelto3_row(z);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->physical_key, "first");
  EXPECT_EQ(Zelto3ManifestRow::from_jsonl_row(*j).physical_keys, std::vector<std::string>{"first"});
  z.physical_keys.clear();
  auto missing = JsonlRow::from_zelto3_row(z);
  ASSERT_FALSE(missing);
  // An empty key list fails with kind ManifestHeader, even though it is a row that lacks the key.
  EXPECT_EQ(missing.error().kind(), ErrorKind::ManifestHeader);
  EXPECT_EQ(missing.error().message(), "Manifest header: Physical key is missing");
}

// ---- Writer.

TEST(JsonlWriter, LinesInPathOrder) {
  const Table t(header(R"({"message":"m","version":"v0","workflow":null})", J(R"({"k":1})")),
                {row("b", J(R"({"z":1,"a":2})")), row("a/c", nullptr, J("\"u\"")), row("a-c", "s")});
  // The hash every row() gives, sha(9), in its written form.
  const std::string hash = R"({"type":"SHA256","value":")" + checksum::hex_encode(std::vector<std::uint8_t>(32, 9)) + R"("})";
  const std::string want =
      R"({"version":"v0","message":"m","user_meta":{"k":1}})" "\n"
      R"({"logical_key":"a/c","physical_keys":["s3://bucket/a/c?versionId=v"],"hash":)" + hash +
      R"(,"size":10,"meta":{"user_meta":"u"}})" "\n"
      R"({"logical_key":"a-c","physical_keys":["s3://bucket/a-c?versionId=v"],"hash":)" + hash +
      R"(,"size":10,"meta":{}})" "\n"
      R"({"logical_key":"b","physical_keys":["s3://bucket/b?versionId=v"],"hash":)" + hash +
      R"(,"size":10,"meta":{"z":1,"a":2}})" "\n";
  EXPECT_EQ(write_table(t), want);
}

TEST(JsonlWriter, MetaAbsentIsNull) {
  JsonlManifest m;
  JsonlRow j;
  j.logical_key = "a";
  j.physical_key = "p";
  j.hash = checksum::ContentHash::sha256_chunked(kB64);
  // The largest 64-bit size must be written as its exact integer.
  j.size = 18446744073709551615u;
  m.rows.push_back(j);
  // A default manifest writes kHeader, a row without meta writes "meta":null, and the chunked hash
  // uses the type name sha2-256-chunked with the base64 value.
  EXPECT_EQ(*write_jsonl_manifest(m),
            kHeader + "\n" + R"({"logical_key":"a","physical_keys":["p"],"hash":{"type":"sha2-256-chunked","value":")" +
                kB64 + R"("},"size":18446744073709551615,"meta":null})" + "\n");
}

TEST(JsonlWriter, PathThatIsNotUtf8IsRefused) {
  const Table t(header(R"({"version":"v0"})"), {row("ok", nullptr), row(std::string("bad\xff"), nullptr)});
  // Conversion lets a name with an invalid byte through; writing refuses it with a Json error that
  // says which kind of line failed.
  auto m = JsonlManifest::from_table(t);
  ASSERT_TRUE(m);
  auto text = write_jsonl_manifest(*m);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), ErrorKind::Json);
  EXPECT_EQ(text.error().message(), "JSON error: Could not serialize manifest row: path contains invalid UTF-8 characters");

  m->rows.clear();
  // A header user_meta string with an invalid byte is refused the same way, as the header line.
  m->header.user_meta = json::Value(std::string("\xfe"));
  text = write_jsonl_manifest(*m);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(),
            "JSON error: Could not serialize manifest header: string contains invalid UTF-8 characters");
}

// ---- Reader.

struct Summary {
  std::string header;             // the header as ManifestHeader::debug shows it
  std::vector<std::string> rows;  // "key|place|size|meta text or -"
};

Summary summarize(const JsonlManifest& m) {
  // Reduces a manifest to texts one EXPECT_EQ can compare: the header by its debug form, each row
  // as key, place, size and meta text.
  Summary s{m.header.debug(), {}};
  for (const auto& r : m.rows) {
    s.rows.push_back(r.logical_key.text() + "|" + r.physical_key + "|" + std::to_string(r.size) + "|" +
                     (r.meta ? compact(*r.meta) : std::string("-")));
  }
  return s;
}

// The debug text of a header holding only version v0.
const char* kNoHeaderMeta = "ManifestHeader { version: \"v0\", message: None, user_meta: None, workflow: None }";

// The rows straight from the lines are what the lines give converted one by one: the same header,
// rows, metadata texts and failure.
void expect_rows_read_alike(const std::string& what, const std::string& input) {
  // read_jsonl_rows reads straight into Rows; read_jsonl_manifest gives the line records,
  // converted one by one below.
  auto straight = read_jsonl_rows(input);
  auto lines = read_jsonl_manifest(input);
  // When reading the lines fails, the straight read must fail too, with the same kind and message.
  if (!lines) {
    ASSERT_FALSE(straight) << what;
    EXPECT_EQ(straight.error().kind(), lines.error().kind()) << what;
    EXPECT_EQ(straight.error().message(), lines.error().message()) << what;
    return;
  }
  ASSERT_TRUE(straight) << what << ": " << straight.error().message();
  // The header line must convert to the same Header the straight read gives.
  EXPECT_EQ(straight->header, header_from_manifest_header(lines->header)) << what;
  ASSERT_EQ(straight->rows.size(), lines->rows.size()) << what;
  for (std::size_t i = 0; i < lines->rows.size(); ++i) {
    auto one = row_from_jsonl_row(lines->rows[i]);
    ASSERT_TRUE(one) << what;
    const Row& row = straight->rows[i];
    EXPECT_EQ(row, *one) << what;
    // Row == leaves out place and info member order, so both are checked on their own.
    EXPECT_EQ(row.place, one->place) << what;
    EXPECT_EQ(compact(row.info), compact(one->info)) << what;
    ASSERT_EQ(row.meta.has_value(), one->meta.has_value()) << what;
    if (row.meta) {
      EXPECT_EQ(compact(*row.meta), compact(*one->meta)) << what;
    }
  }
}

TEST(JsonlReader, Accepted) {
  const std::string one = row_line("a");
  const std::string two = row_line("b");
  // size is read as a double: 1.9 truncates to 1, negatives and -0.0 give 0, 1e30 saturates at
  // 2^64-1, 2^53+1 rounds to 2^53, and 18446744073709551615 rounds to 2^64 as a double and so
  // saturates back to 2^64-1.
  struct Case {
    const char* what;
    std::string input;
    std::string header;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"header only", kHeader + "\n", kNoHeaderMeta, {}},
      {"header only without final line feed", kHeader, kNoHeaderMeta, {}},
      {"rows with line feeds", kHeader + "\n" + one + "\n" + two + "\n", kNoHeaderMeta,
       {"a|s3://b/a?versionId=1|1|{}", "b|s3://b/b?versionId=1|1|{}"}},
      {"no final line feed", kHeader + "\n" + one + "\n" + two, kNoHeaderMeta,
       {"a|s3://b/a?versionId=1|1|{}", "b|s3://b/b?versionId=1|1|{}"}},
      {"CRLF", kHeader + "\r\n" + one + "\r\n" + two + "\r\n", kNoHeaderMeta,
       {"a|s3://b/a?versionId=1|1|{}", "b|s3://b/b?versionId=1|1|{}"}},
      {"CRLF without final line feed", kHeader + "\r\n" + one + "\r\n" + two, kNoHeaderMeta,
       {"a|s3://b/a?versionId=1|1|{}", "b|s3://b/b?versionId=1|1|{}"}},
      {"blanks around values", "  " + kHeader + " \t\n " + one + " \n", kNoHeaderMeta,
       {"a|s3://b/a?versionId=1|1|{}"}},
      {"same logical key twice, in line order", kHeader + "\n" + row_line("k", R"("size":1,"meta":{"n":1})") + "\n" +
                                                     row_line("k", R"("size":2,"meta":{"n":2})") + "\n",
       kNoHeaderMeta, {R"(k|s3://b/k?versionId=1|1|{"n":1})", R"(k|s3://b/k?versionId=1|2|{"n":2})"}},
      {"size 1.9", kHeader + "\n" + row_line("a", R"("size":1.9)"), kNoHeaderMeta, {"a|s3://b/a?versionId=1|1|-"}},
      {"size -5", kHeader + "\n" + row_line("a", R"("size":-5)"), kNoHeaderMeta, {"a|s3://b/a?versionId=1|0|-"}},
      {"size -0.0", kHeader + "\n" + row_line("a", R"("size":-0.0)"), kNoHeaderMeta, {"a|s3://b/a?versionId=1|0|-"}},
      {"size 1e30", kHeader + "\n" + row_line("a", R"("size":1e30)"), kNoHeaderMeta,
       {"a|s3://b/a?versionId=1|18446744073709551615|-"}},
      {"size above 2^53 comes back as the nearest double", kHeader + "\n" + row_line("a", R"("size":9007199254740993)"),
       kNoHeaderMeta, {"a|s3://b/a?versionId=1|9007199254740992|-"}},
      {"size 2^64-1", kHeader + "\n" + row_line("a", R"("size":18446744073709551615)"), kNoHeaderMeta,
       {"a|s3://b/a?versionId=1|18446744073709551615|-"}},
      {"meta null", kHeader + "\n" + row_line("a", R"("size":3,"meta":null)"), kNoHeaderMeta,
       {"a|s3://b/a?versionId=1|3|-"}},
      {"two physical keys: the first", kHeader + "\n" + R"({"logical_key":"a","physical_keys":["p1","p2"],"hash":)" +
                                           kHashJson + R"(,"size":1})",
       kNoHeaderMeta, {"a|p1|1|-"}},
      {"unknown members ignored",
       R"({"x":{"deep":[1,{"y":null}]},"version":"v0"})" "\n" R"({"extra":1,"logical_key":"a","physical_keys":["p"],"hash":)" +
           kHashJson + R"(,"size":1,"more":[]})",
       kNoHeaderMeta, {"a|p|1|-"}},
      {"records as arrays", R"(["v0","m",null,null])" "\n" R"(["a",["p"],["SHA256",")" + kHex + R"("],7,{"q":1}])",
       "ManifestHeader { version: \"v0\", message: Some(\"m\"), user_meta: None, workflow: None }",
       {R"(a|p|7|{"q":1})"}},
      {"hash members in either order", kHeader + "\n" + R"({"logical_key":"a","physical_keys":["p"],"hash":{"value":")" +
                                           kB64 + R"(","type":"sha2-256-chunked","n":0},"size":1})",
       kNoHeaderMeta, {"a|p|1|-"}},
      {"user_meta null is kept as a present null", R"({"version":"v0","message":"m","user_meta":null})",
       "ManifestHeader { version: \"v0\", message: Some(\"m\"), user_meta: Some(Null), workflow: None }", {}},
      {"user_meta value", R"({"version":"v0","user_meta":{"b":1,"a":2}})",
       "ManifestHeader { version: \"v0\", message: None, user_meta: Some(Object {\"b\": Number(1), \"a\": Number(2)}), "
       "workflow: None }",
       {}},
      {"workflow", R"({"version":"v0","workflow":{"config":"s3://b/c.yml?versionId=2","id":null}})",
       "ManifestHeader { version: \"v0\", message: None, user_meta: None, workflow: Some(Workflow { config: S3Uri { "
       "bucket: \"b\", key: \"c.yml\", version: Some(\"2\") }, id: None }) }",
       {}},
      {"workflow null", R"({"version":"v0","workflow":null,"message":null})", kNoHeaderMeta, {}},
      {"a CR not before a line feed stays in the line (a blank to JSON)", kHeader + "\r\r\n" + one + "\r", kNoHeaderMeta,
       {"a|s3://b/a?versionId=1|1|{}"}},
  };
  for (const auto& c : cases) {
    // Each case is also read straight into rows and must agree with converting the lines one by
    // one.
    auto m = read_jsonl_manifest(c.input);
    ASSERT_TRUE(m) << c.what << ": " << m.error().message();
    const Summary s = summarize(*m);
    EXPECT_EQ(s.header, c.header) << c.what;
    EXPECT_EQ(s.rows, c.rows) << c.what;
    expect_rows_read_alike(c.what, c.input);
  }
}

// Lines as our writer lays them out and the same lines laid out otherwise read to the same rows.
TEST(JsonlReader, OurLayoutAndOthersReadAlike) {
  const std::string hash = R"({"type":"sha2-256-chunked","value":")" + kB64 + R"("})";
  // Each pair is one row in writer layout and the same row with members reordered, blanks added,
  // 12 written as 12.0, or 2.5 as 2.50; the third pair is the same line twice, with a meta that is
  // a string.
  const std::vector<std::pair<std::string, std::string>> lines{
      {R"({"logical_key":"a/b","physical_keys":["s3://b/a?versionId=1"],"hash":)" + hash + R"(,"size":12,"meta":null})",
       R"({ "size": 12.0, "hash": )" + hash + R"(, "physical_keys": ["s3://b/a?versionId=1"], "logical_key": "a/b" })"},
      {R"({"logical_key":"c","physical_keys":["p1","p2"],"hash":)" + hash +
           R"(,"size":9007199254740992,"meta":{"x":[1,2.5],"user_meta":{"k":"é"}}})",
       R"({"logical_key":"c","physical_keys":["p1","p2"],"hash":)" + hash +
           R"(,"size":9007199254740992,"meta":{"x":[1,2.50],"user_meta":{"k":"é"}}})"},
      {R"({"logical_key":"d","physical_keys":["p"],"hash":)" + hash + R"(,"size":0,"meta":"text"})",
       R"({"logical_key":"d","physical_keys":["p"],"hash":)" + hash + R"(,"size":0,"meta":"text"})"},
  };
  for (const auto& [ours, other] : lines) {
    expect_rows_read_alike(ours, kHeader + "\n" + ours + "\n");
    expect_rows_read_alike(other, kHeader + "\n" + other + "\n");
    auto a = read_jsonl_manifest(kHeader + "\n" + ours + "\n");
    auto b = read_jsonl_manifest(kHeader + "\n" + other + "\n");
    ASSERT_TRUE(a.has_value()) << ours << ": " << a.error().message();
    ASSERT_TRUE(b.has_value()) << other << ": " << b.error().message();
    ASSERT_EQ(a->rows.size(), 1u);
    ASSERT_EQ(b->rows.size(), 1u);
    // The two reads must give equal rows and equal meta texts.
    EXPECT_EQ(a->rows[0], b->rows[0]) << ours;
    const auto& meta_a = a->rows[0].meta;
    const auto& meta_b = b->rows[0].meta;
    ASSERT_EQ(meta_a.has_value(), meta_b.has_value());
    if (meta_a) {
      EXPECT_EQ(compact(*meta_a), compact(*meta_b)) << ours;
    }
    // Written again, both give our line.
    JsonlManifest m{a->header, {a->rows[0]}};
    auto text = write_jsonl_manifest(m);
    ASSERT_TRUE(text.has_value());
    m.rows = {b->rows[0]};
    auto text_b = write_jsonl_manifest(m);
    ASSERT_TRUE(text_b.has_value());
    EXPECT_EQ(*text, *text_b);
  }
}

// An input a reader refuses, with the failure it must give.
struct Refusal {
  const char* what;
  std::string input;
  ErrorKind kind;
  std::string message;
};

// Runs a reader on each input and checks it fails with exactly the listed kind and message; the
// reader is a template parameter so both reading routes share one table of cases.
template <class Read>
void expect_refusals(Read read, std::span<const Refusal> cases) {
  for (const auto& c : cases) {
    auto got = read(c.input);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind(), c.kind) << c.what << ": " << got.error().message();
    EXPECT_EQ(got.error().message(), c.message) << c.what;
  }
}

TEST(JsonlReader, Refused) {
  const std::string one = row_line("a");
  const Refusal cases[] = {
      {"zero bytes", "", ErrorKind::ManifestHeader, "Manifest header: Empty manifest"},
      {"a lone line feed: an empty header line", "\n", ErrorKind::Json,
       "JSON error: EOF while parsing a value at line 1 column 0"},
      {"wrong version", R"({"version":"v1","message":null})" "\n", ErrorKind::ManifestHeader,
       "Manifest header: Unsupported manifest version: v1"},
      {"version in another case", R"({"version":"V0"})", ErrorKind::ManifestHeader,
       "Manifest header: Unsupported manifest version: V0"},
      {"empty version", R"({"version":""})", ErrorKind::ManifestHeader, "Manifest header: Unsupported manifest version: "},
      {"version missing", R"({"message":"m"})", ErrorKind::Json, "JSON error: missing field `version` at line 1 column 15"},
      {"version not a text", R"({"version":0})", ErrorKind::Json,
       "JSON error: invalid type: integer `0`, expected a string at line 1 column 12"},
      {"header twice a member", R"({"version":"v0","message":"a","message":"b"})", ErrorKind::Json,
       "JSON error: duplicate field `message` at line 1 column 39"},
      {"header not a record", "5", ErrorKind::Json,
       "JSON error: invalid type: integer `5`, expected struct ManifestHeader at line 1 column 1"},
      {"header array too short", R"(["v0"])", ErrorKind::Json,
       "JSON error: invalid length 1, expected struct ManifestHeader with 4 elements at line 1 column 6"},
      {"two values on the header line", kHeader + " {}\n", ErrorKind::Json,
       "JSON error: trailing characters at line 1 column 33"},
      {"header not JSON", "version: v0\n", ErrorKind::Json, "JSON error: expected value at line 1 column 1"},
      {"header line not UTF-8", "{\"version\":\"v0\xff\"}\n", ErrorKind::ManifestHeader,
       "Manifest header: Failed to read the manifest header: stream did not contain valid UTF-8"},
      {"workflow with a bad schema URL", R"({"version":"v0","workflow":{"config":"s3://b/c","id":"w","schemas":{"s":"x"}}})",
       ErrorKind::Json, "JSON error: Invalid S3 URI: x at line 1 column 78"},
      {"ends in two line feeds", kHeader + "\n" + one + "\n\n", ErrorKind::Json,
       "JSON error: EOF while parsing a value at line 1 column 0"},
      {"empty line between rows", kHeader + "\n\n" + one + "\n", ErrorKind::Json,
       "JSON error: EOF while parsing a value at line 1 column 0"},
      {"line of blanks", kHeader + "\n" + one + "\n   \n", ErrorKind::Json,
       "JSON error: EOF while parsing a value at line 1 column 3"},
      {"empty CRLF line", kHeader + "\r\n\r\n", ErrorKind::Json, "JSON error: EOF while parsing a value at line 1 column 0"},
      {"empty physical key list", kHeader + "\n" + R"({"logical_key":"a","physical_keys":[],"hash":)" + kHashJson +
                                      R"(,"size":1})",
       ErrorKind::ManifestHeader, "Manifest header: Physical key is missing"},
      {"row line not UTF-8", kHeader + "\n" + row_line("a\xc3"), ErrorKind::Io,
       "IO error: stream did not contain valid UTF-8"},
      {"size a text", kHeader + "\n" + R"({"logical_key":"a","physical_keys":["p"],"hash":)" + kHashJson +
                          R"(,"size":"10"})",
       ErrorKind::Json, "JSON error: invalid type: string \"10\", expected f64 at line 1 column 152"},
      {"size null", kHeader + "\n" + R"({"logical_key":"a","physical_keys":["p"],"hash":)" + kHashJson + R"(,"size":null})",
       ErrorKind::Json, "JSON error: invalid type: null, expected f64 at line 1 column 152"},
      {"size missing", kHeader + "\n" + R"({"logical_key":"a","physical_keys":["p"],"hash":)" + kHashJson + "}",
       ErrorKind::Json, "JSON error: missing field `size` at line 1 column 141"},
      {"logical key not a text", kHeader + "\n" + R"({"logical_key":1})", ErrorKind::Json,
       "JSON error: invalid type: integer `1`, expected path string at line 1 column 16"},
      {"physical keys not a list", kHeader + "\n" + R"({"logical_key":"a","physical_keys":"p"})", ErrorKind::Json,
       "JSON error: invalid type: string \"p\", expected a sequence at line 1 column 38"},
      {"hash of unknown type", kHeader + "\n" + R"({"logical_key":"a","physical_keys":["p"],"hash":{"type":"MD5","value":"x"},"size":1})",
       ErrorKind::Json,
       "JSON error: unknown variant `MD5`, expected `SHA256` or `sha2-256-chunked` at line 1 column 61"},
      {"row array too short", kHeader + "\n" + R"(["a",["p"]])", ErrorKind::Json,
       "JSON error: invalid length 2, expected struct Zelto3ManifestRow with 5 elements at line 1 column 11"},
      {"row array too long", kHeader + "\n" + R"(["a",["p"],["SHA256","00"],1,null,0])", ErrorKind::Json,
       "JSON error: trailing characters at line 1 column 35"},
      {"two rows on one line", kHeader + "\n" + one + one, ErrorKind::Json,
       "JSON error: trailing characters at line 1 column 180"},
  };
  expect_refusals(read_jsonl_manifest, cases);
  // Each refusal must come out of the straight read with the same kind and message too.
  for (const auto& c : cases) expect_rows_read_alike(c.what, c.input);
}

// Read straight into rows, a hash that does not decode fails the read as its conversion does, but
// only once every line has read: a later line that does not read is the failure reported.
TEST(JsonlReader, RowsWithAHashThatDoesNotDecode) {
  const std::string odd = row_line("a", R"("size":1,"meta":{})");
  // Three hex digits, which cannot decode.
  const std::string bad_hash = R"({"logical_key":"a","physical_keys":["p"],"hash":{"type":"SHA256","value":"abc"},"size":1,"meta":null})";
  // Base64 one character short, in a line with a blank after the opening brace.
  const std::string bad_b64 = R"({ "logical_key":"b","physical_keys":["p"],"hash":{"type":"sha2-256-chunked","value":")" +
                              kB64.substr(0, 43) + R"("},"size":1})";
  const Refusal cases[] = {
      {"our layout", kHeader + "\n" + odd + "\n" + bad_hash + "\n", ErrorKind::InvalidMultihash,
       "Invalid multihash: Odd number of digits"},
      {"another layout", kHeader + "\n" + bad_b64 + "\n" + odd + "\n", ErrorKind::InvalidMultihash,
       "Invalid multihash: Invalid padding"},
      {"the first of two", kHeader + "\n" + bad_hash + "\n" + bad_b64 + "\n", ErrorKind::InvalidMultihash,
       "Invalid multihash: Odd number of digits"},
      {"a later line that does not read", kHeader + "\n" + bad_hash + "\n" + R"({"logical_key":1})" + "\n", ErrorKind::Json,
       "JSON error: invalid type: integer `1`, expected path string at line 1 column 16"},
  };
  expect_refusals(read_jsonl_rows, cases);
}

// ---- Round trips.

Table sample_table() {
  // A header with an escaped quote in its message, a workflow with schemas, and user metadata
  // holding -0.0, the smallest subnormal, 1e21 and control characters; rows with a backslash in
  // the name, a multi-byte UTF-8 name, info that is null, a string or an object, and meta absent,
  // null or an empty array.
  return Table(header(R"({"message":"release \"1\"","version":"v0","workflow":{"config":"s3://b/.zelto/workflows/config.yml?versionId=7","id":"w","schemas":{"s":"s3://b/s.json"}}})",
                      J(R"({"z":[1,1.0,-0.0,5e-324,1e21],"a":"\u00e9\t\u001f"})")),
               {row("data/b.csv", J(R"({"z":1,"a":2})"), J(R"({"tag":"x"})")), row("data\\a.csv", nullptr),
                row("\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x98\x80", "s", json::Value(nullptr)),
                row("big", J(R"({"k":null})"), J("[]"))});
}

TEST(JsonlRoundTrip, TableThroughLinesKeepsRowsAndTopHash) {
  const Table t = sample_table();
  const std::string text = write_table(t);
  auto m = read_jsonl_manifest(text);
  ASSERT_TRUE(m) << m.error().message();

  // The browse flow's road: header and rows in line order into the top hash.
  const Header h = header_from_manifest_header(m->header);
  // The header read back keeps the message, and a meta equal by JSON value.
  EXPECT_EQ(h.message(), t.header_ref().message());
  EXPECT_TRUE(h.meta && json::equal(*h.meta, *t.header_ref().meta));
  auto hasher = zelto::manifest::TopHasher::create();
  ASSERT_TRUE(hasher->add_header(h));
  std::vector<Row> rows;
  for (const auto& j : m->rows) {
    auto r = row_from_jsonl_row(j);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(hasher->add_row(*r));
    rows.push_back(std::move(*r));
  }
  // The rows read back, fed in line order, must give the same top hash as the original table.
  EXPECT_EQ(*std::move(*hasher).finish(), *zelto::manifest::top_hash(t));

  // The rows come back equal, but info null becomes the empty object.
  const Table back(h, rows);
  ASSERT_EQ(back.size(), t.size());
  for (const auto& [key, original] : t.rows()) {
    auto got = back.get_record(key);
    ASSERT_TRUE(got) << key.text();
    Row want = original;
    // Info that is not an object, null or a string here, is written as an empty meta object and
    // reads back as {}.
    if (!want.info.is_object()) want.info = json::Value::object();
    EXPECT_TRUE(*got == want) << got->debug() << "\n" << want.debug();
    // == leaves out place, so it is checked on its own.
    EXPECT_EQ(got->place, original.place);
  }

  // Written again, the text is the same.
  EXPECT_EQ(write_table(back), text);

  // Read straight into rows (their metadata kept as the lines' texts), the same table and text.
  auto straight = read_jsonl_rows(text);
  ASSERT_TRUE(straight) << straight.error().message();
  const Table direct(std::move(straight->header), std::move(straight->rows));
  EXPECT_EQ(*zelto::manifest::top_hash(direct), *zelto::manifest::top_hash(t));
  EXPECT_EQ(write_table(direct), text);
}

// An info object with its own "user_meta" member cannot survive the line form: the member holds
// the user metadata there, and reading takes it out again (the last member moving into its place).
TEST(JsonlRoundTrip, InfoMemberNamedUserMetaIsTakenForTheUserMetadata) {
  const Table t(header(R"({"version":"v0"})"), {row("a", J(R"({"user_meta":"old","k":null,"z":1})"), J("[]"))});
  auto m = read_jsonl_manifest(write_table(t));
  ASSERT_TRUE(m);
  auto r = row_from_jsonl_row(m->rows.at(0));
  ASSERT_TRUE(r);
  // The writer put [] in place of "old" as the first member; reading takes it out and moves the
  // last member, z, into slot 0, giving {"z":1,"k":null}, so "old" is gone and the order has
  // changed.
  EXPECT_EQ(compact(r->info), R"({"z":1,"k":null})");
  EXPECT_EQ(compact(*r->meta), "[]");
}

// ---- Python's json reads our lines as the values we meant.

std::string hex_of(const std::string& s) {
  // Hex of the raw bytes, so control bytes and non-ASCII compare exactly, whatever they are.
  return checksum::hex_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// The canonical form of tests/support/jsonl_lines.py, computed from the values we meant to write.
std::string canon(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null:
      return "n";
    case json::Value::value_t::boolean:
      return v.get<bool>() ? "t" : "f";
    // Signed and unsigned integers share the form i plus decimal, so the same number held either
    // way gives the same text.
    case json::Value::value_t::number_unsigned:
      return "i" + std::to_string(v.get<std::uint64_t>());
    case json::Value::value_t::number_integer:
      return "i" + std::to_string(v.get<std::int64_t>());
    case json::Value::value_t::number_float: {
      // A double is shown by its 64-bit pattern in 16 hex digits plus the terminator, so 1.0 gives
      // d3ff0000000000000 and -0.0 stays apart from 0.0.
      char buf[17];
      std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v.get<double>())));
      return std::string("d") + buf;
    }
    case json::Value::value_t::string:
      return "s" + hex_of(v.get<std::string>());
    case json::Value::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + canon(v[i]);
      return out + "]";
    }
    case json::Value::value_t::object: {
      std::string out = "{";
      bool first = true;
      // Members go in the order the value iterates them.
      for (auto it = v.begin(); it != v.end(); ++it) {
        out += (first ? "" : ",") + ("s" + hex_of(it.key())) + ":" + canon(it.value());
        first = false;
      }
      return out + "}";
    }
    default:
      return "?";
  }
}

TEST(JsonlPeer, PythonReadsTheSameValues) {
  if (std::system("python3 -c 'import sys' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not available";
  Table t = sample_table();
  // The extra row adds a name with control bytes, a quote, a backslash and a slash, and info
  // numbers at both 64-bit integer extremes and doubles such as 0.1, 1e-7 and a 21-digit one.
  t.insert_record(row("ctl\x01\x7f\"\\/", J(R"({"n":[18446744073709551615,-9223372036854775808,0.1,1e-7,123456789012345680000.0]})")));
  const std::string text = write_table(t);

  // What each line was meant to hold, built by hand from the table.
  std::vector<json::Value> want;
  // The header line as meant: version, message, the header meta as user_meta, and the workflow
  // with config before id.
  json::Value h = json::Value::object();
  h["version"] = "v0";
  h["message"] = *t.header_ref().message();
  h["user_meta"] = *t.header_ref().meta;
  h["workflow"] = J(R"({"config":"s3://b/.zelto/workflows/config.yml?versionId=7","id":"w","schemas":{"s":"s3://b/s.json"}})");
  want.push_back(h);
  for (const auto& [key, r] : t.rows()) {
    json::Value line = json::Value::object();
    line["logical_key"] = r.name.text();
    line["physical_keys"] = json::Value::array({r.place});
    // Every row in the table holds a SHA-256 hash, so each is expected as a SHA256 hex content
    // hash.
    line["hash"] = J(R"({"type":"SHA256","value":")" + checksum::hex_encode(r.hash.digest()) + R"("})");
    line["size"] = r.size;
    // As the writer does, info that is not an object becomes {}, and user_meta is added when the
    // row has meta.
    json::Value meta = r.info.is_object() ? r.info.value() : json::Value::object();
    if (r.meta) meta["user_meta"] = r.meta->value();
    line["meta"] = meta;
    want.push_back(line);
  }
  std::string expected;
  for (const auto& v : want) expected += canon(v) + "\n";

  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("zelto_jsonl_" + std::to_string(::getpid()) + ".jsonl");
  { std::ofstream(file, std::ios::binary) << text; }
  const std::string command =
      "python3 '" + std::string(ZELTO_SOURCE_DIR) + "/tests/support/jsonl_lines.py' '" + file.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  const int status = pclose(pipe);
  // The file is removed before the status check, so it goes even when the assertion below ends the
  // test.
  std::filesystem::remove(file);
  ASSERT_EQ(status, 0) << out;
  // The script's canonical lines must match those built from the values meant, line for line.
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace zelto::manifest_io

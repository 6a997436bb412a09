// Rows and headers: equality, the header row, the column texts and the header accessors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checksum/content_hash.hpp"
#include "checksum/multihash.hpp"
#include "json/reader.hpp"
#include "manifest/row.hpp"

namespace zelto::manifest {
namespace {

// Parses a test's JSON text; a text that does not parse is reported as a failure naming it, and a
// default Value comes back so the test can carry on to its other checks.
json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// The digest is 32 bytes all equal to fill, so sha(1) and sha(2) are valid SHA-256 multihashes
// that differ only in their digest.
checksum::Multihash sha(std::uint8_t fill) {
  std::vector<std::uint8_t> digest(32, fill);
  return *checksum::Multihash::wrap(checksum::kSha256Code, digest);
}

// Every field is set, meta included, so each equality case below changes exactly one thing on a
// complete row.
Row base_row() {
  Row r;
  r.name = "dir/file.csv";
  r.place = "file:///home/u/pkg/dir/file.csv";
  r.size = 42;
  r.hash = sha(1);
  r.info = J(R"({"a":1,"b":2})");
  r.meta = J(R"({"k":"v"})");
  return r;
}

TEST(Row, EqualityIgnoresPlaceOnly) {
  const Row a = base_row();
  struct Case {
    const char* what;
    void (*change)(Row&);
    bool equal;
  };
  // Each case copies the base row, makes one change and checks == against the listed result:
  // place, backslashes in place of the slash and info member order do not count, while an integer
  // 1 against a float 1.0, absent against null meta, and any change to size or to the hash's code,
  // digest or length all do.
  const Case cases[] = {
      {"place is an S3 URI", [](Row& r) { r.place = "s3://b/dir/file.csv?versionId=v1"; }, true},
      {"name spelled with other separators", [](Row& r) { r.name = "dir\\\\file.csv"; }, true},
      {"info members in another order", [](Row& r) { r.info = J(R"({"b":2,"a":1})"); }, true},
      {"size", [](Row& r) { r.size = 43; }, false},
      {"hash digest", [](Row& r) { r.hash = sha(2); }, false},
      {"hash code",
       [](Row& r) {
         std::vector<std::uint8_t> d(32, 1);
         r.hash = *checksum::Multihash::wrap(checksum::kSha256ChunkedCode, d);
       },
       false},
      {"hash length",
       [](Row& r) {
         std::vector<std::uint8_t> d(31, 1);
         r.hash = *checksum::Multihash::wrap(checksum::kSha256Code, d);
       },
       false},
      {"info value 1 against 1.0", [](Row& r) { r.info = J(R"({"a":1.0,"b":2})"); }, false},
      {"meta absent", [](Row& r) { r.meta.reset(); }, false},
      {"meta null", [](Row& r) { r.meta = json::Value(nullptr); }, false},
      {"meta value", [](Row& r) { r.meta = J(R"({"k":"w"})"); }, false},
      {"name", [](Row& r) { r.name = "dir/file.csv2"; }, false},
  };
  for (const auto& c : cases) {
    Row b = a;
    c.change(b);
    EXPECT_EQ(a == b, c.equal) << c.what;
  }
}

// Absent meta and a present JSON null compare unequal, yet meta_json writes both as the same text
// null.
TEST(Row, AbsentAndNullMetaDifferButWriteTheSame) {
  Row a = base_row();
  a.meta.reset();
  Row b = base_row();
  b.meta = json::Value(nullptr);
  EXPECT_FALSE(a == b);
  Row c = a;
  EXPECT_TRUE(a == c);
  EXPECT_EQ(*a.meta_json(), "null");
  EXPECT_EQ(*b.meta_json(), "null");
}

TEST(Row, ColumnTextsAreCompactInStoredOrder) {
  Row r = base_row();
  // The input has blanks and members out of alphabetical order; the column text drops the blanks,
  // keeps z before a, keeps 1.0 a float, writes the tab as the escape \t and writes 1e2 as 100.0.
  r.info = J(R"({ "z" : 1, "a" : [1.0, "x\ty", {"q": null}] })");
  r.meta = J(R"({"n": 1e2})");
  EXPECT_EQ(*r.info_json(), R"({"z":1,"a":[1.0,"x\ty",{"q":null}]})");
  EXPECT_EQ(*r.meta_json(), R"({"n":100.0})");
  EXPECT_EQ(r.name_text(), "dir/file.csv");
  // Backslashes are left as they are, and the invalid byte 0xFF is replaced by EF BF BD, the UTF-8
  // form of U+FFFD, rather than failing.
  r.name = std::string("a\\b\xff");
  EXPECT_EQ(r.name_text(), "a\\b\xef\xbf\xbd");
}

TEST(Row, InfoThatCannotBeWrittenIsJson) {
  Row r = base_row();
  // Unlike name_text, a string in info with an invalid byte makes info_json fail with a Json error
  // instead of being replaced.
  r.info = json::Value(std::string("bad \xff"));
  auto text = r.info_json();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), ErrorKind::Json);
}

TEST(Row, HeaderRow) {
  // from_header builds the row that stands for the header: name and place ".", size 0 and an empty
  // multihash whose bytes are only code 0 and length 0, with info copied as is and meta absent
  // unless the header has meta.
  Header h;
  h.info = J(R"({"message":"m","version":"v0","workflow":null})");
  const Row r = Row::from_header(h);
  EXPECT_EQ(r.name.text(), ".");
  EXPECT_EQ(r.place, ".");
  EXPECT_EQ(r.size, 0u);
  EXPECT_EQ(r.hash.code(), 0u);
  EXPECT_EQ(r.hash.size(), 0u);
  EXPECT_EQ(r.hash.to_bytes(), (checksum::Bytes{0, 0}));
  EXPECT_EQ(*r.info_json(), R"({"message":"m","version":"v0","workflow":null})");
  EXPECT_FALSE(r.meta.has_value());

  // Header meta of any JSON type, here an array, is carried into the row's meta.
  h.meta = J(R"([1])");
  EXPECT_EQ(*Row::from_header(h).meta_json(), "[1]");
}

TEST(Row, DebugForm) {
  Row r;
  r.name = "a/b";
  r.place = "p";
  r.size = 3;
  r.hash = *checksum::Multihash::wrap(checksum::kSha256Code, std::vector<std::uint8_t>{1, 2});
  r.info = J(R"({"a":[1,1.5,"s",true,null]})");
  EXPECT_EQ(r.debug(),
            "Row { name: \"a/b\", place: \"p\", size: 3, hash: Multihash { code: 22, size: 2, digest: [1, 2] }, "
            "info: Object {\"a\": Array [Number(1), Number(1.5), String(\"s\"), Bool(true), Null]}, meta: None }");
  Header h;
  h.info = J(R"({"version":"v0"})");
  h.meta = json::Value(nullptr);
  EXPECT_EQ(h.debug(), "Header { info: Object {\"version\": String(\"v0\")}, meta: Some(Null) }");
}

TEST(Header, Message) {
  // message() gives a value only when info is an object whose message member is a string, the
  // empty string included; a member of another type, a missing member, or info that is an array or
  // a bare string all give nullopt.
  struct Case {
    const char* info;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {R"({"message":"hello","version":"v0"})", "hello"},
      {R"({"message":""})", ""},
      {R"({"message":5})", std::nullopt},
      {R"({"message":null})", std::nullopt},
      {R"({"message":{"a":1}})", std::nullopt},
      {R"({"version":"v0"})", std::nullopt},
      {R"(["message","x"])", std::nullopt},
      {R"("message")", std::nullopt},
  };
  for (const auto& c : cases) {
    Header h;
    h.info = J(c.info);
    EXPECT_EQ(h.message(), c.message) << c.info;
  }
}

TEST(Header, UserMetaIsACopy) {
  Header h;
  // With no meta, user_meta is empty; with meta, it returns a copy that can be changed without
  // touching h.meta.
  EXPECT_FALSE(h.user_meta().has_value());
  h.meta = J(R"({"a":1})");
  auto copy = h.user_meta();
  ASSERT_TRUE(copy);
  (*copy)["a"] = 2;
  EXPECT_EQ(*h.meta, J(R"({"a":1})"));
}

TEST(Header, Workflow) {
  // A null or missing workflow member, or info that is not an object, is a success holding
  // nullopt; a string member or a schema URI that is not S3 is a Json error, and an object with
  // config and id alone reads with the config's bucket and version split out.
  Header h;
  h.info = J(R"({"message":"m","version":"v0","workflow":null})");
  EXPECT_EQ(*h.workflow(), std::nullopt);
  h.info = J(R"({"message":"m","version":"v0"})");
  EXPECT_EQ(*h.workflow(), std::nullopt);
  h.info = J(R"([1,2])");
  EXPECT_EQ(*h.workflow(), std::nullopt);

  h.info = J(R"({"workflow":"x"})");
  auto bad = h.workflow();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Json);
  EXPECT_EQ(bad.error().message(), "JSON error: invalid type: string \"x\", expected struct WorkflowHelper");

  h.info = J(R"({"workflow":{"config":"s3://b/.zelto/workflows/config.yml?versionId=1","id":"w",)"
             R"("schemas":{"s":"https://not/s3"}}})");
  bad = h.workflow();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "JSON error: Invalid S3 URI: https://not/s3");

  h.info = J(R"({"workflow":{"config":"s3://b/.zelto/workflows/config.yml?versionId=1","id":"w"}})");
  auto good = h.workflow();
  ASSERT_TRUE(good) << good.error().message();
  ASSERT_TRUE(good->has_value());
  EXPECT_EQ((*good)->config.bucket, "b");
  EXPECT_EQ((*good)->config.version, std::optional<std::string>("1"));
  EXPECT_EQ((*good)->id->id, "w");
}

TEST(Header, EqualityIsByJsonValue) {
  // Headers compare by JSON value, so member order does not count, but absent meta and a present
  // null still differ.
  Header a, b;
  a.info = J(R"({"message":"m","version":"v0"})");
  b.info = J(R"({"version":"v0","message":"m"})");
  EXPECT_TRUE(a == b);
  b.meta = json::Value(nullptr);
  EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace zelto::manifest

// The JSON text parser: accepted texts and their values, and every syntax fault with its text and
// position (line from 1, column = bytes of that line consumed when reading stopped).
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "json/equal.hpp"
#include "json/reader.hpp"
#include "json/write.hpp"

namespace zelto::json {
namespace {

// One input text and its one expected outcome string.
struct ParseCase {
  std::string input;
  std::string expected;  // the compact form of the value, or the error text with its position
};

// Turns success and failure into a single string, so each table row is one comparison. A value
// gives its compact text, and a fault gives its message with position. "write failed" marks a
// parsed value the writer refuses.
std::string outcome(std::string_view input) {
  auto v = parse_value(input);
  if (!v) return v.error().to_string();
  auto text = to_compact(*v);
  return text ? *text : "write failed";
}

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesValueOrErrorWithPosition) { EXPECT_EQ(outcome(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Syntax, ParseTable,
    ::testing::Values(
        ParseCase{"", "EOF while parsing a value at line 1 column 0"},
        ParseCase{"   ", "EOF while parsing a value at line 1 column 3"},
        ParseCase{"x", "expected value at line 1 column 1"},
        ParseCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        ParseCase{"\n\n  x", "expected value at line 3 column 3"},
        ParseCase{"nul", "EOF while parsing a value at line 1 column 3"},
        ParseCase{"nulx", "expected ident at line 1 column 4"},
        ParseCase{"trux", "expected ident at line 1 column 4"},
        ParseCase{"fals", "EOF while parsing a value at line 1 column 4"},
        ParseCase{"{\"a\":\n  tru }", "expected ident at line 2 column 6"},
        ParseCase{"[1,2", "EOF while parsing a list at line 1 column 4"},
        ParseCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        ParseCase{"[1,]", "trailing comma at line 1 column 4"},
        ParseCase{"[,1]", "expected value at line 1 column 2"},
        ParseCase{"[", "EOF while parsing a list at line 1 column 1"},
        ParseCase{"{", "EOF while parsing an object at line 1 column 1"},
        ParseCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        ParseCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        ParseCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        ParseCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        ParseCase{"{1:2}", "key must be a string at line 1 column 2"},
        ParseCase{"{\"a\":}", "expected value at line 1 column 6"},
        ParseCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        ParseCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        ParseCase{"\"a\\x\"", "invalid escape at line 1 column 4"},
        ParseCase{"\"a\\", "EOF while parsing a string at line 1 column 3"},
        ParseCase{"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        ParseCase{"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        ParseCase{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        ParseCase{"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        ParseCase{"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        ParseCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        ParseCase{"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        ParseCase{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        ParseCase{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        ParseCase{"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        ParseCase{"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        ParseCase{"01", "invalid number at line 1 column 2"},
        ParseCase{"-", "EOF while parsing a value at line 1 column 1"},
        ParseCase{"-a", "invalid number at line 1 column 2"},
        ParseCase{"+1", "expected value at line 1 column 1"},
        ParseCase{".5", "expected value at line 1 column 1"},
        ParseCase{"1.", "EOF while parsing a value at line 1 column 2"},
        ParseCase{"1.a", "invalid number at line 1 column 3"},
        ParseCase{"1.e5", "invalid number at line 1 column 3"},
        ParseCase{"1e", "EOF while parsing a value at line 1 column 2"},
        ParseCase{"1e+", "EOF while parsing a value at line 1 column 3"},
        ParseCase{"1ex", "invalid number at line 1 column 3"},
        ParseCase{"1e400", "number out of range at line 1 column 5"},
        ParseCase{"-1e400", "number out of range at line 1 column 6"},
        ParseCase{"[1e309]", "number out of range at line 1 column 6"},
        ParseCase{"1e2147483648", "number out of range at line 1 column 12"},
        ParseCase{"NaN", "expected value at line 1 column 1"},
        ParseCase{"1 2", "trailing characters at line 1 column 3"},
        ParseCase{"[1]x", "trailing characters at line 1 column 4"},
        ParseCase{"{} {}", "trailing characters at line 1 column 4"},
        ParseCase{"'a'", "expected value at line 1 column 1"},
        ParseCase{std::string(128, '['), "recursion limit exceeded at line 1 column 128"}));

INSTANTIATE_TEST_SUITE_P(
    Values, ParseTable,
    ::testing::Values(
        ParseCase{" {\"b\" : [true,false,null] ,\"a\":\"x\"}\r\n\t", "{\"b\":[true,false,null],\"a\":\"x\"}"},
        ParseCase{"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
        ParseCase{"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\\u00e9\"", "\"\\\"\\\\/\\b\\f\\n\\r\\tAé\""},
        ParseCase{"\"\\uD83D\\uDE00\"", "\"😀\""},
        ParseCase{"\"\\u0000\"", "\"\\u0000\""},
        ParseCase{"0", "0"},
        ParseCase{"-0", "-0.0"},
        ParseCase{"-0.0", "-0.0"},
        ParseCase{"1.0", "1.0"},
        ParseCase{"1e2", "100.0"},
        ParseCase{"1E+2", "100.0"},
        ParseCase{"25e-1", "2.5"},
        ParseCase{"1e-400", "0.0"},
        ParseCase{"-1e-400", "-0.0"},
        ParseCase{"0e2147483648", "0.0"},
        ParseCase{"18446744073709551615", "18446744073709551615"},
        ParseCase{"18446744073709551616", "1.8446744073709552e19"},
        ParseCase{"-9223372036854775808", "-9223372036854775808"},
        ParseCase{"-9223372036854775809", "-9.223372036854776e18"},
        ParseCase{"123456789012345678901234567890", "1.2345678901234568e29"},
        ParseCase{"0.1", "0.1"},
        ParseCase{"1.7976931348623157e308", "1.7976931348623157e308"},
        ParseCase{"5e-324", "5e-324"},
        ParseCase{std::string(127, '[') + std::string(127, ']'),
                  std::string(127, '[') + std::string(127, ']')}));

// A non-negative integer is kept as unsigned and a negative one as signed. 1.0 stays a float, and
// the largest uint64 is read without loss.
TEST(Parse, KeepsNumberKinds) {
  auto v = parse_value("[1,-1,1.0,18446744073709551615]");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  EXPECT_TRUE((*v)[1].is_number_integer() && !(*v)[1].is_number_unsigned());
  EXPECT_TRUE((*v)[2].is_number_float());
  EXPECT_EQ((*v)[3].get<std::uint64_t>(), 18446744073709551615ULL);
}

// The later "z" replaces the value but not the position, so the key order stays z, a, m.
TEST(Parse, KeepsMemberOrderAndReplacesDuplicatesInPlace) {
  auto v = parse_value("{\"z\":1,\"a\":2,\"m\":3,\"z\":4}");
  ASSERT_TRUE(v);
  std::string keys;
  for (const auto& [k, member] : v->items()) keys += k;
  EXPECT_EQ(keys, "zam");
  EXPECT_EQ((*v)["z"].get<int>(), 4);
}

// 2000 members plus a second "k7". The size stays 2000, and k7 keeps index 7 with the new value.
TEST(Parse, ManyMembersStayInOrder) {
  std::string text = "{";
  for (int i = 0; i < 2000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += ",\"k7\":\"again\"}";
  auto v = parse_value(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->size(), 2000u);
  EXPECT_EQ(v->begin().key(), "k0");
  EXPECT_EQ((*v)["k7"], "again");
  EXPECT_EQ(std::next(v->begin(), 7).key(), "k7");
}

// A parse failure is a Json-kind error whose message adds a prefix. Its source keeps the bare
// message and a debug form with line and column.
TEST(Parse, FailureIsJsonErrorWithCause) {
  auto v = parse("{\"a\":1,}");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind(), ErrorKind::Json);
  EXPECT_EQ(v.error().message(), "JSON error: trailing comma at line 1 column 8");
  ASSERT_NE(v.error().source(), nullptr);
  EXPECT_EQ(v.error().source()->message, "trailing comma at line 1 column 8");
  EXPECT_EQ(v.error().source()->debug, "Error(\"trailing comma\", line: 1, column: 8)");
}

// A string's bytes are scanned several at a time: a quote, backslash or control character is
// found wherever it stands, beside ASCII and multi-byte characters alike, by both roads.
TEST(QuickRoad, FindsTheEndOfAStringAtEveryOffset) {
  // The fillers are ASCII, the two-byte "é", and DEL (0x7f), which JSON does not count as a
  // control character. before grows by whole fillers until it holds at least `at` bytes, which
  // moves the special byte across many offsets.
  for (const std::string filler : {"a", "\xc3\xa9", "\x7f"}) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string before;
      while (before.size() < at) before += filler;
      const std::string after = "tail-after-the-byte";
      // An empty expected text means the input must fail, as the raw 0x1f byte does. 0x20, just
      // above the control range, must be accepted.
      const std::vector<std::pair<std::string, std::string>> cases{
          {"\"" + before + "\"", "\"" + before + "\""},
          {"\"" + before + "\\n" + after + "\"", "\"" + before + "\\n" + after + "\""},
          {"\"" + before + "\\\"" + after + "\"", "\"" + before + "\\\"" + after + "\""},
          {"\"" + before + "\x1f" + after + "\"", ""},
          {"\"" + before + "\x20" + after + "\"", "\"" + before + " " + after + "\""},
          {"{\"" + before + "\":\"" + after + "\"}", "{\"" + before + "\":\"" + after + "\"}"},
      };
      // Both roads must succeed or fail together with the same error. On success they must give
      // equal values, and the quick road must have consumed the whole text.
      for (const auto& [text, compact] : cases) {
        Reader quick(text), exact(text);
        auto a = quick.value();
        auto b = exact.value_exact();
        ASSERT_EQ(a.has_value(), b.has_value()) << text;
        EXPECT_EQ(a.has_value(), !compact.empty()) << text;
        if (!a) {
          EXPECT_EQ(a.error().to_string(), b.error().to_string()) << text;
          EXPECT_NE(a.error().to_string().find("control character"), std::string::npos) << text;
          continue;
        }
        EXPECT_EQ(to_compact(*a).value(), compact) << text;
        EXPECT_TRUE(equal(*a, *b)) << text;
        EXPECT_EQ(quick.offset(), text.size()) << text;
      }
    }
  }
}

}  // namespace
// Reader::value() takes a quick road for well-formed text; it must read exactly what the
// reader's own road reads: the value with its member order and number kinds, and where it stops.
std::string members_of(const Value& v) {
  // The writer's text, which keeps member order, followed by the value's type name. Values that
  // differ in order or in kind therefore give different strings.
  auto text = to_compact(v);
  return (text ? *text : "write failed") + " " + v.type_name();
}

// Builds {"k0":0,...} with n members. with_duplicate appends a second "k3" whose value is a
// string.
std::string many_members(int n, bool with_duplicate) {
  std::string out = "{";
  for (int i = 0; i < n; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  if (with_duplicate) out += ",\"k3\":\"again\"";
  return out + "}";
}

// Whitespace, number edge cases, duplicates, trailing text and nesting depth are all covered.
// Faults are included too, where the two roads must report the same message.
TEST(QuickRoad, ReadsWhatTheReadersOwnRoadReads) {
  std::vector<std::string> texts = {
      "null", "true", "false", "0", "-0", "7", "-7", "0.5", "-0.0", "1.0", "1e2", "1E+2", "2.5e-3", "1e400", "-1e400",
      "1e-400", "1e0000000002", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "-18446744073709551616", "123456789012345678901234567890", "\"\"", "\"plain\"",
      "\"sample \xc3\xa9\"", "\"tab\\tescaped\"", "\"\\u00e9\"", "[]", "{}", " [ 1 , [ ] , { } ] ", "{\"a\":1,\"b\":2}",
      "{\"b\":1,\"a\":2}", "{\"a\":1,\"a\":2,\"b\":3}", "{\"mtime\":1700000000,\"source\":\"local\"}",
      "{\"n\":{\"m\":[1,2.0,\"x\",null,true]}}", "\n\t {\"a\" : [ -1 , 2 ] } ", "1 2", "{\"a\":1} x",
      many_members(16, false), many_members(16, true), many_members(40, true), std::string(127, '[') + std::string(127, ']'),
      // Faults: the reader's own road reports them.
      "", "-", "01", "1.", "1e", "[1,]", "{\"a\":1,}", "{,}", "[1 2]", "{\"a\" 1}", "nul", "\"\x01\"", "\"\xff\"",
      "\"open", std::string(128, '[') + std::string(128, ']')};
  for (const auto& text : texts) {
    Reader quick(text), exact(text);
    auto a = quick.value();
    auto b = exact.value_exact();
    ASSERT_EQ(a.has_value(), b.has_value()) << text;
    if (!a) {
      EXPECT_EQ(a.error().to_string(), b.error().to_string()) << text;
      continue;
    }
    EXPECT_EQ(members_of(*a), members_of(*b)) << text;
    EXPECT_TRUE(equal(*a, *b)) << text;
    // Both roads must stop at the same offset, including where trailing characters follow the
    // value.
    EXPECT_EQ(quick.offset(), exact.offset()) << text;
  }
}

}  // namespace zelto::json

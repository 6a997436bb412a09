// The compact and pretty writers: number forms and string escapes byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/reader.hpp"
#include "json/write.hpp"

namespace zelto::json {
namespace {

struct FloatCase {
  double value;
  const char* text;
};

class FloatForm : public ::testing::TestWithParam<FloatCase> {};

// The bare formatter and the compact writer must give the same text for every finite double.
TEST_P(FloatForm, IsShortestRoundTripLaidOut) {
  EXPECT_EQ(format_f64(GetParam().value), GetParam().text);
  auto compact = to_compact(Value(GetParam().value));
  ASSERT_TRUE(compact);
  EXPECT_EQ(*compact, GetParam().text);
}

// Integral values keep a .0 so they stay floats, and digits are the shortest that read back to the
// same double, as 0.1 + 0.2 shows. Exponent form is used from 1e16 up and below 1e-5: 1e15 is
// written out, 1e-5 is 0.00001, 1e-6 stays 1e-6, with no plus sign or leading zeros.
// 9007199254740993.0 is stored as 2^53, hence the even last digit.
INSTANTIATE_TEST_SUITE_P(
    Layout, FloatForm,
    ::testing::Values(FloatCase{0.0, "0.0"}, FloatCase{-0.0, "-0.0"}, FloatCase{1.0, "1.0"},
                      FloatCase{100.0, "100.0"}, FloatCase{-1.5, "-1.5"}, FloatCase{0.1, "0.1"},
                      FloatCase{0.3, "0.3"}, FloatCase{12.34, "12.34"}, FloatCase{1e15, "1000000000000000.0"},
                      FloatCase{1234567890123456.0, "1234567890123456.0"}, FloatCase{1e16, "1e16"},
                      FloatCase{12345678901234567.0, "1.2345678901234568e16"},
                      FloatCase{1.2345678901234568e17, "1.2345678901234568e17"}, FloatCase{1e21, "1e21"},
                      FloatCase{1.5e300, "1.5e300"}, FloatCase{0.001234, "0.001234"}, FloatCase{2.5e-5, "0.000025"},
                      FloatCase{1e-5, "0.00001"}, FloatCase{1e-6, "1e-6"}, FloatCase{1.5e-7, "1.5e-7"},
                      FloatCase{5e-324, "5e-324"}, FloatCase{2.2250738585072014e-308, "2.2250738585072014e-308"},
                      FloatCase{1.7976931348623157e308, "1.7976931348623157e308"},
                      FloatCase{9007199254740993.0, "9007199254740992.0"}, FloatCase{0.1 + 0.2, "0.30000000000000004"},
                      FloatCase{1000000000.0, "1000000000.0"}));

// format_f64 names non-finite values, but JSON has no such numbers, so the writer puts null in
// their place.
TEST(FloatForm, NonFiniteIsNullInJson) {
  EXPECT_EQ(format_f64(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(format_f64(-std::numeric_limits<double>::infinity()), "-inf");
  auto text = to_compact(Value::array({std::numeric_limits<double>::infinity()}));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "[null]");
}

// The extreme 64-bit integers are written exactly, and -0.0 keeps its sign and its .0, unlike the
// integer 0.
TEST(Compact, IntegersAndKinds) {
  Value v = Value::array({Value(std::uint64_t{18446744073709551615ULL}), Value(std::int64_t{-9223372036854775807 - 1}),
                          Value(0), Value(-0.0), Value(1.0), true, false, nullptr});
  auto text = to_compact(v);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "[18446744073709551615,-9223372036854775808,0,-0.0,1.0,true,false,null]");
}

TEST(Compact, EscapesExactly) {
  std::string s = "\"\\/\b\t\n\f\r";
  s += std::string("\x01\x1f\x7f", 3);
  s += std::string(1, '\0');
  s += "é😀 end";
  auto text = to_compact(Value(s));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "\"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\\u0000é😀 end\"");
}

// Members come out in the order they were read, not sorted.
TEST(Compact, KeepsMemberOrderAndNesting) {
  auto v = parse_value("{ \"z\": {\"b\": [], \"a\": {}}, \"a\": [1, {\"y\": 2, \"x\": 3}] }");
  ASSERT_TRUE(v);
  auto text = to_compact(*v);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"z\":{\"b\":[],\"a\":{}},\"a\":[1,{\"y\":2,\"x\":3}]}");
}

// A literal with a fraction or exponent stays a float: 1e2 gives 100.0 and 0.5e1 gives 5.0. -0 is
// written as -0.0, and an integer too large for 64 bits becomes the float 1e22.
TEST(Compact, NumbersKeepTheKindTheyWereReadAs) {
  auto v = parse_value("[1, 1.0, 1e2, -0, 0.5e1, 10000000000000000000000]");
  ASSERT_TRUE(v);
  EXPECT_EQ(*to_compact(*v), "[1,1.0,100.0,-0.0,5.0,1e22]");
}

// A failed write leaves the output string as it was, so no half document reaches the caller; keys
// are checked as well as values, by both writers.
TEST(Compact, RefusesInvalidUtf8AndAppendsNothing) {
  std::string out = "keep";
  auto r = append_compact(out, Value::array({"ok", std::string("\xC3(", 2)}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Json);
  EXPECT_EQ(r.error().message(), "JSON error: string contains invalid UTF-8 characters");
  EXPECT_EQ(out, "keep");
  Value keyed = Value::object();
  keyed[std::string("\xFF", 1)] = 1;
  EXPECT_FALSE(to_compact(keyed));
  EXPECT_FALSE(to_pretty(keyed));
}

// Two blanks per level, a blank after each colon, empty containers on one line and no newline
// after the closing brace.
TEST(Pretty, TwoBlankIndentAndEmptyContainers) {
  auto v = parse_value(
      "{\"packages\":{\"a/b\":{\"commit\":null,\"prev\":[\"x\",\"y\"],\"paths\":{}}},\"list\":[],\"home\":\"/h\"}");
  ASSERT_TRUE(v);
  auto text = to_pretty(*v);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"packages\": {\n"
            "    \"a/b\": {\n"
            "      \"commit\": null,\n"
            "      \"prev\": [\n"
            "        \"x\",\n"
            "        \"y\"\n"
            "      ],\n"
            "      \"paths\": {}\n"
            "    }\n"
            "  },\n"
            "  \"list\": [],\n"
            "  \"home\": \"/h\"\n"
            "}");
}

TEST(Pretty, ScalarsAndEmptyTopLevel) {
  EXPECT_EQ(*to_pretty(Value::object()), "{}");
  EXPECT_EQ(*to_pretty(Value::array()), "[]");
  EXPECT_EQ(*to_pretty(Value("a\tb")), "\"a\\tb\"");
  EXPECT_EQ(*to_pretty(Value(2.0)), "2.0");
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("aé€😀"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // cut short
  // A continuation byte with no lead byte.
  EXPECT_FALSE(is_valid_utf8("\x80"));
}

}  // namespace
}  // namespace zelto::json

// RFC 3339 date-times: strict and lenient reading with every reason, and the written form.
#include <gtest/gtest.h>

#include "json/rfc3339.hpp"
#include "json/rfc3339_internal.hpp"

namespace zelto::json {
namespace {

using namespace std::chrono;

struct DateCase {
  const char* text;
  const char* expected;  // the instant written back, or the reason
};

// Reads with both entry points and checks that they agree on success or failure. The result is
// folded into one string, either the UTC form written back or the error's reason, so a single
// expected column covers both outcomes.
std::string strict_outcome(std::string_view text) {
  auto t = read_rfc3339_strict(text);
  EXPECT_EQ(parse_rfc3339_strict(text).has_value(), t.has_value()) << text;
  return t ? format_rfc3339(*t) : std::string(date_error_reason(t.error()));
}

// Same folding as strict_outcome, through the lenient readers.
std::string lenient_outcome(std::string_view text) {
  auto t = read_rfc3339_lenient(text);
  EXPECT_EQ(parse_rfc3339_lenient(text).has_value(), t.has_value()) << text;
  return t ? format_rfc3339(*t) : std::string(date_error_reason(t.error()));
}

class Strict : public ::testing::TestWithParam<DateCase> {};
class Lenient : public ::testing::TestWithParam<DateCase> {};

TEST_P(Strict, Reads) { EXPECT_EQ(strict_outcome(GetParam().text), GetParam().expected) << GetParam().text; }
TEST_P(Lenient, Reads) { EXPECT_EQ(lenient_outcome(GetParam().text), GetParam().expected) << GetParam().text; }

// Offsets are taken away to reach UTC: 00:20:30-01:30 gives 01:50:30, and 10:20:30+23:59 crosses
// back a day to 2025-04-10T10:21:30Z. A U+2212 minus is read as a sign before a two-digit hour
// (01:00 gives 11:20:30Z), but with 1:00 it is refused for its characters. Lowercase t and z and a
// single space as separator are accepted, fractions past nine digits keep the first nine, and
// second 60 rolls into the next minute, here the next year. A too-short input is premature end
// even when it holds a bad character.
INSTANTIATE_TEST_SUITE_P(
    Cases, Strict,
    ::testing::Values(
        DateCase{"2025-04-11T10:20:30Z", "2025-04-11T10:20:30Z"},
        DateCase{"2025-04-11t10:20:30z", "2025-04-11T10:20:30Z"},
        DateCase{"2025-04-11 10:20:30Z", "2025-04-11T10:20:30Z"},
        DateCase{"2025-04-11T12:20:30+02:00", "2025-04-11T10:20:30Z"},
        DateCase{"2025-04-11T00:20:30-01:30", "2025-04-11T01:50:30Z"},
        DateCase{"2025-04-11T10:20:30+23:59", "2025-04-10T10:21:30Z"},
        DateCase{"2025-04-11T10:20:30\u22121:00", "input contains invalid characters"},
        DateCase{"2025-04-11T10:20:30\u221201:00", "2025-04-11T11:20:30Z"},
        DateCase{"2025-04-11T10:20:30.250Z", "2025-04-11T10:20:30.250Z"},
        DateCase{"2025-04-11T10:20:30.000250Z", "2025-04-11T10:20:30.000250Z"},
        DateCase{"2025-04-11T10:20:30.1234567891Z", "2025-04-11T10:20:30.123456789Z"},
        DateCase{"2025-04-11T10:20:30.5+00:00", "2025-04-11T10:20:30.500Z"},
        DateCase{"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
        DateCase{"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        DateCase{"", "premature end of input"},
        DateCase{"2025", "premature end of input"},
        DateCase{"20x", "premature end of input"},
        DateCase{"20x5-04-11T10:20:30Z", "input contains invalid characters"},
        DateCase{"2025-4-11T10:20:30Z", "input contains invalid characters"},
        DateCase{"2025-04-11", "premature end of input"},
        DateCase{"2025-04-11X10:20:30Z", "input contains invalid characters"},
        DateCase{"2025-04-11T10:20:3", "premature end of input"},
        DateCase{"2025-04-11T10:20:30", "premature end of input"},
        DateCase{"2025-04-11T10:20:30.Z", "input contains invalid characters"},
        DateCase{"2025-04-11T10:20:30 UTC", "input contains invalid characters"},
        DateCase{"2025-04-11T10:20:30 Z", "input contains invalid characters"},
        DateCase{"2025-04-11T10:20:30+0200", "input contains invalid characters"},
        DateCase{"2025-04-11T10:20:30+02", "premature end of input"},
        DateCase{"2025-04-11T10:20:30+02:0", "premature end of input"},
        DateCase{"2025-04-11T10:20:30Zjunk", "trailing input"},
        DateCase{"2025-04-11T10:20:30Z ", "trailing input"},
        DateCase{"2025-13-01T00:00:00Z", "input is out of range"},
        DateCase{"2025-00-01T00:00:00Z", "input is out of range"},
        DateCase{"2025-02-30T00:00:00Z", "input is out of range"},
        DateCase{"2023-02-29T00:00:00Z", "input is out of range"},
        DateCase{"2025-04-32T00:00:00Z", "input is out of range"},
        DateCase{"2025-04-11T24:00:00Z", "input is out of range"},
        DateCase{"2025-04-11T10:60:00Z", "input is out of range"},
        DateCase{"2025-04-11T10:20:61Z", "input is out of range"},
        DateCase{"2025-04-11T10:20:30+24:00", "input is out of range"},
        DateCase{"2025-04-11T10:20:30+02:60", "input is out of range"},
        DateCase{"1600-01-01T00:00:00Z", "input is out of range"},
        DateCase{"2263-01-01T00:00:00Z", "input is out of range"}));

// The lenient reader also takes a space before the zone, UTC in any letter case, an offset without
// its colon or with a space in its place, and trailing whitespace including a newline. GMT is
// refused for its characters, and text after a complete zone is trailing input; range checks are
// the same as in the strict reader.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lenient,
    ::testing::Values(
        DateCase{"2025-04-11T10:20:30Z", "2025-04-11T10:20:30Z"},
        DateCase{"2025-04-11 10:20:30 UTC", "2025-04-11T10:20:30Z"},
        DateCase{"2025-04-11 10:20:30utc", "2025-04-11T10:20:30Z"},
        DateCase{"2025-04-11t10:20:30 uTc  ", "2025-04-11T10:20:30Z"},
        DateCase{"2025-04-11T12:20:30 +02:00", "2025-04-11T10:20:30Z"},
        DateCase{"2025-04-11T12:20:30+0200", "2025-04-11T10:20:30Z"},
        DateCase{"2025-04-11T12:20:30+02 00", "2025-04-11T10:20:30Z"},
        DateCase{"2025-04-11T10:20:30.123456700Z\n", "2025-04-11T10:20:30.123456700Z"},
        DateCase{"2025-04-11T10:20:30Z x", "trailing input"},
        DateCase{"2025-04-11T10:20:30 UTCx", "trailing input"},
        DateCase{"2025-04-11", "premature end of input"},
        DateCase{"2025-04-11T10:20:30", "premature end of input"},
        DateCase{"2025-04-11T10:20:30 GMT", "input contains invalid characters"},
        DateCase{"2025-04-11T10:20:30+24:00", "input is out of range"},
        DateCase{"2025-02-30T10:20:30Z", "input is out of range"}));

// Fractions are written in groups of three, six or nine digits, the fewest that hold the value
// exactly, and not at all when it is zero: 500 ms gives .500, while 123456700 ns needs all nine
// digits and keeps its trailing zeros.
TEST(Format, FractionDigits) {
  const UtcTime base = sys_days(year{2025} / April / 11) + hours(10) + minutes(20) + seconds(30);
  EXPECT_EQ(format_rfc3339(base), "2025-04-11T10:20:30Z");
  EXPECT_EQ(format_rfc3339(base + milliseconds(500)), "2025-04-11T10:20:30.500Z");
  EXPECT_EQ(format_rfc3339(base + microseconds(123456)), "2025-04-11T10:20:30.123456Z");
  EXPECT_EQ(format_rfc3339(base + nanoseconds(123456700)), "2025-04-11T10:20:30.123456700Z");
  EXPECT_EQ(format_rfc3339(base + nanoseconds(1)), "2025-04-11T10:20:30.000000001Z");
}

// UtcTime counts signed 64-bit nanoseconds, so instants before 1970 are negative and fall into the
// earlier second: -1 ns is 23:59:59.999999999 of the day before. The two extremes of the count
// bound what the readers can accept.
TEST(Format, BeforeTheEpoch) {
  EXPECT_EQ(format_rfc3339(UtcTime(seconds(0))), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339(UtcTime(seconds(-1))), "1969-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339(UtcTime(nanoseconds(-1))), "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(format_rfc3339(UtcTime(nanoseconds(std::numeric_limits<std::int64_t>::max()))),
            "2262-04-11T23:47:16.854775807Z");
  EXPECT_EQ(format_rfc3339(UtcTime(nanoseconds(std::numeric_limits<std::int64_t>::min()))),
            "1677-09-21T00:12:43.145224192Z");
}

// Each instant, including ones before 1970 and the largest count, must read back exactly from its
// written form with both readers.
TEST(Format, RoundTripsThroughBothReaders) {
  for (std::int64_t ns : {0LL, 1LL, -1LL, 1744366830250000000LL, -5000000000123LL, 9223372036854775807LL}) {
    const UtcTime t{nanoseconds(ns)};
    EXPECT_EQ(parse_rfc3339_strict(format_rfc3339(t)), t) << ns;
    EXPECT_EQ(parse_rfc3339_lenient(format_rfc3339(t)), t) << ns;
  }
}

// One nanosecond past either end of the count is out of range, although the calendar date itself
// is valid.
TEST(Range, EdgesOfTheInstantType) {
  EXPECT_TRUE(parse_rfc3339_strict("2262-04-11T23:47:16.854775807Z"));
  EXPECT_EQ(strict_outcome("2262-04-11T23:47:16.854775808Z"), "input is out of range");
  EXPECT_TRUE(parse_rfc3339_strict("1677-09-21T00:12:43.145224192Z"));
  EXPECT_EQ(strict_outcome("1677-09-21T00:12:43.145224191Z"), "input is out of range");
}

}  // namespace
}  // namespace zelto::json

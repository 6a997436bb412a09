// The ASCII classes and hex digits, checked byte by byte against the C library in the "C" locale.
#include "core/ascii.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace zelto {
namespace {

TEST(Ascii, EveryByteClassifiedAsTheCLocaleDoes) {
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    EXPECT_EQ(is_ascii_alpha(c), std::isalpha(b) != 0) << b;
    EXPECT_EQ(is_ascii_digit(c), std::isdigit(b) != 0) << b;
    EXPECT_EQ(is_ascii_hex_digit(c), std::isxdigit(b) != 0) << b;
    EXPECT_EQ(ascii_lower(static_cast<char>(c)), static_cast<char>(std::tolower(b))) << b;
    const char text[2] = {static_cast<char>(c), '\0'};
    char* end = nullptr;
    const long value = std::strtol(text, &end, 16);
    EXPECT_EQ(hex_digit_value(c), std::isxdigit(b) ? static_cast<int>(value) : -1) << b;
  }
}

TEST(Ascii, HexBytesAndPercentEscapes) {
  std::string lower, percent;
  for (int b : {0x00, 0x0f, 0xa0, 0xff, 0x7e}) {
    append_hex_byte_lower(lower, static_cast<std::uint8_t>(b));
    append_percent_encoded(percent, static_cast<std::uint8_t>(b));
  }
  EXPECT_EQ(lower, "000fa0ff7e");
  EXPECT_EQ(percent, "%00%0F%A0%FF%7E");
}

TEST(Ascii, CaseFoldingLeavesOtherBytesAlone) {
  EXPECT_EQ(ascii_lower("AbC-Z\xc3\x84\xff"), "abc-z\xc3\x84\xff");
  EXPECT_TRUE(ascii_iequals("%2E", "%2e"));
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_FALSE(ascii_iequals("\xc3\x84", "\xc3\xa4"));  // no folding beyond ASCII
  EXPECT_FALSE(ascii_iequals("ab", "abc"));
  EXPECT_FALSE(ascii_iequals("[", "{"));  // 0x5b and 0x7b differ by the case bit but are no letters
}

}  // namespace
}  // namespace zelto

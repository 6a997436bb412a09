// Hex and Base64 text forms: RFC 4648 vectors and every decoder failure with its exact text.
#include <gtest/gtest.h>

#include "checksum/codec.hpp"

using namespace zelto::checksum;

namespace {
Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(Hex, EncodesLowercase) {
  EXPECT_EQ(hex_encode(Bytes{}), "");
  EXPECT_EQ(hex_encode(Bytes{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
}

TEST(Hex, DecodesEitherCase) {
  EXPECT_EQ(*hex_decode(""), Bytes{});
  EXPECT_EQ(*hex_decode("00fFaB"), (Bytes{0x00, 0xff, 0xab}));
}

TEST(Hex, Failures) {
  struct Case {
    std::string_view input, message;
  } cases[] = {
      {"a", "Odd number of digits"},
      {"abc", "Odd number of digits"},
      {"zz", "Invalid character 'z' at position 0"},
      {"0g", "Invalid character 'g' at position 1"},
      {"00 1", "Invalid character ' ' at position 2"},
      {"0\n", "Invalid character '\\n' at position 1"},
      {"'0", "Invalid character '\\'' at position 0"},
      {std::string_view("\x01" "0", 2), "Invalid character '\\u{1}' at position 0"},
      {"\xc3\xa9", "Invalid character '\xc3\x83' at position 0"},  // bytes, each taken as a character
      {"0xab", "Invalid character 'x' at position 1"},
  };
  for (const auto& c : cases) {
    auto got = hex_decode(c.input);
    ASSERT_FALSE(got) << c.input;
    EXPECT_EQ(got.error().message, c.message) << c.input;
  }
}

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    std::string_view plain, encoded;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(bytes(c.plain)), c.encoded);
    auto decoded = base64_decode(c.encoded);
    ASSERT_TRUE(decoded) << c.encoded;
    EXPECT_EQ(*decoded, bytes(c.plain));
  }
  EXPECT_EQ(base64_encode(Bytes{0xfb, 0xff, 0xbf}), "+/+/");
  EXPECT_EQ(*base64_decode("+/+/"), (Bytes{0xfb, 0xff, 0xbf}));
}

TEST(Base64, LongInputRoundTrips) {
  Bytes all;
  for (int i = 0; i < 1000; ++i) all.push_back(static_cast<std::uint8_t>(i * 7));
  for (std::size_t n : {31u, 32u, 33u, 100u, 1000u}) {
    Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    auto round = base64_decode(base64_encode(part));
    ASSERT_TRUE(round);
    EXPECT_EQ(*round, part);
  }
}

TEST(Base64, Failures) {
  struct Case {
    std::string_view input, message;
  } cases[] = {
      // A byte outside the alphabet, found front to back.
      {"Zm9v!mFy", "Invalid symbol 33, offset 4."},
      {"Zm-vYmFy", "Invalid symbol 45, offset 2."},
      {"Zm9vYmF_", "Invalid symbol 95, offset 7."},
      {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},  // a trailing lone byte is looked at first
      {"Z!9vYmFy\n", "Invalid symbol 10, offset 8."},
      {"Zm 9", "Invalid symbol 32, offset 2."},
      // "=" where no padding may stand is a symbol outside the alphabet.
      {"Zm==Zm9v", "Invalid symbol 61, offset 2."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"====", "Invalid symbol 61, offset 0."},
      {"Zm9vZ=", "Invalid symbol 61, offset 5."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Zm=v", "Invalid symbol 61, offset 2."},  // a symbol after padding names the padding
      {"Zm8==", "Invalid symbol 61, offset 3."},  // surplus padding lands in a full quad
      // Impossible lengths: one symbol in the last quad.
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9vYmFyZ", "Invalid input length: 9"},
      // Missing, surplus or misplaced padding.
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9vYg", "Invalid padding"},
      {"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU", "Invalid padding"},
      // Stray low bits in the last symbol.
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
  };
  for (const auto& c : cases) {
    auto got = base64_decode(c.input);
    ASSERT_FALSE(got) << c.input;
    EXPECT_EQ(got.error().message, c.message) << c.input;
  }
}

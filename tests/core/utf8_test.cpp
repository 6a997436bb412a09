// The shared UTF-8 helpers, against the compiler's own encoding of the same characters.
#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace zelto {
namespace {

struct Encoded {
  char32_t cp;
  std::string_view bytes;  // what the compiler writes for a u8 literal of the character
};

TEST(Utf8, AppendEncodesEveryWidthAtItsEdges) {
  const Encoded cases[] = {
      {U'\0', std::string_view("\0", 1)},
      {U'\u007F', "\x7F"},
      {U'\u0080', "\xC2\x80"},
      {U'\u00FF', "\xC3\xBF"},
      {U'\u07FF', "\xDF\xBF"},
      {U'\u0800', "\xE0\xA0\x80"},
      {U'\u20AC', "\xE2\x82\xAC"},
      {U'\uD7FF', "\xED\x9F\xBF"},
      {U'\uE000', "\xEE\x80\x80"},
      {U'\uFFFD', "\xEF\xBF\xBD"},
      {U'\U00010000', "\xF0\x90\x80\x80"},
      {U'\U0001F600', "\xF0\x9F\x98\x80"},
      {U'\U0010FFFF', "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, "x" + std::string(c.bytes)) << static_cast<std::uint32_t>(c.cp);
    // What is written is text by the check, and decoding it changes nothing.
    EXPECT_TRUE(is_valid_utf8(out));
    EXPECT_EQ(utf8_decode_lossy(out), out);
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(u8"é€😀")), [] {
    std::string s;
    for (char32_t cp : {U'é', U'€', U'😀'}) append_utf8(s, cp);
    return s;
  }());
}

TEST(Utf8, CheckAndValidityAgree) {
  const std::string_view texts[] = {"", "plain", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82",
                                    "ok\xFF", "\xF0\x9F\x98\x80"};
  for (auto t : texts) EXPECT_EQ(is_valid_utf8(t), !utf8_check(t).has_value()) << t;
  const Error e = utf8_error(*utf8_check("ab\xFF"));
  EXPECT_EQ(e.kind(), ErrorKind::Utf8);
  EXPECT_EQ(e.message(), "UTF-8 error: invalid utf-8 sequence of 1 bytes from index 2");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->debug, "Utf8Error { valid_up_to: 2, error_len: Some(1) }");
}

}  // namespace
}  // namespace zelto

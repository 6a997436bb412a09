#pragma once
// ASCII character classes, letter case and hexadecimal digits, independent of the C locale.
// Every parser and encoder of the library (JSON, XML, URLs, SigV4, hashes) uses these, so that
// each agrees with the others on what a digit or a letter is.
#include <cstdint>
#include <string>
#include <string_view>

namespace zelto {

constexpr bool is_ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex_digit(unsigned char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hexadecimal digit of either case; -1 for any other byte.
constexpr int hex_digit_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The two hexadecimal digits of a byte, high digit first.
constexpr char kLowerHexDigits[] = "0123456789abcdef";
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline void append_hex_byte_lower(std::string& out, std::uint8_t byte) {
  out.push_back(kLowerHexDigits[byte >> 4]);
  out.push_back(kLowerHexDigits[byte & 0x0f]);
}
// "%XY" with upper-case digits, the form that percent-encoding writes.
inline void append_percent_encoded(std::string& out, std::uint8_t byte) {
  out.push_back('%');
  out.push_back(kUpperHexDigits[byte >> 4]);
  out.push_back(kUpperHexDigits[byte & 0x0f]);
}

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The text with A-Z turned to a-z; every other byte (UTF-8 included) is kept.
std::string ascii_lower(std::string_view text);
// Equal but for the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace zelto

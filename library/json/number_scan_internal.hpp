#pragma once
// The one scan of a JSON number's token shared by the quick readers: where the integer part ends
// and whether a fraction or exponent follows. What the digits mean stays with each reader.
#include <cstddef>

#include "core/ascii.hpp"

namespace zelto::json::detail {

struct NumberToken {
  const char* start;    // the first byte ('-' or a digit)
  const char* int_end;  // just past the integer digits
  bool negative;
  bool is_float;        // a fraction or an exponent follows
};

struct NumberRules {
  bool any_exponent_form;        // "E" and "+" as well as "e" and "-"
  std::ptrdiff_t max_exponent_digits;
};

inline bool scan_digits(const char*& p, const char* end) {
  const char* start = p;
  while (p != end && is_ascii_digit(static_cast<unsigned char>(*p))) ++p;
  return p != start;
}

// Scans the number at `p` (which holds '-' or a digit) and moves `p` past it; false when the text
// there breaks the JSON number grammar or the rules.
inline bool scan_number(const char*& p, const char* end, NumberRules rules, NumberToken& token) {
  token.start = p;
  token.negative = *p == '-';
  if (token.negative) ++p;
  if (p == end || !is_ascii_digit(static_cast<unsigned char>(*p))) return false;
  if (*p == '0') {
    ++p;
    if (p != end && is_ascii_digit(static_cast<unsigned char>(*p))) return false;
  } else {
    scan_digits(p, end);
  }
  token.int_end = p;
  token.is_float = false;
  if (p != end && *p == '.') {
    ++p;
    if (!scan_digits(p, end)) return false;
    token.is_float = true;
  }
  if (p != end && (*p == 'e' || (rules.any_exponent_form && *p == 'E'))) {
    ++p;
    if (p != end && (*p == '-' || (rules.any_exponent_form && *p == '+'))) ++p;
    const char* exp_start = p;
    if (!scan_digits(p, end) || p - exp_start > rules.max_exponent_digits) return false;
    token.is_float = true;
  }
  return true;
}

}  // namespace zelto::json::detail

/*
 * Hex helpers for tests: unhex turns hex text into bytes, skipping spaces and newlines, and hex
 * turns bytes into lowercase hex text.
 */
#pragma once
#include <string>
#include <string_view>

namespace zelto::parquet::testing {

inline std::string unhex(std::string_view hex) {
  std::string out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  };
  // -1 means no high nibble is held; a trailing unpaired digit is dropped.
  int pending = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\n') continue;
    if (pending < 0) {
      pending = nibble(c);
    } else {
      out.push_back(static_cast<char>(pending * 16 + nibble(c)));
      pending = -1;
    }
  }
  return out;
}

inline std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace zelto::parquet::testing

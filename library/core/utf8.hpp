#pragma once
// UTF-8: encoding one code point, checking bytes that must be text, and decoding with replacement.
// One copy of each rule for the whole library, so that every module agrees on what is UTF-8.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zelto {

// Appends the UTF-8 encoding of the code point `cp` (at most U+10FFFF; surrogates are the
// caller's to refuse).
void append_utf8(std::string& out, char32_t cp);

// Where a byte text stops being UTF-8, in the words of the usual UTF-8 validator:
// message "invalid utf-8 sequence of 1 bytes from index 5" or "incomplete utf-8 byte sequence from
// index 5", debug "Utf8Error { valid_up_to: 5, error_len: Some(1) }".
struct Utf8Failure {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;  // none: the text ends inside a sequence
  std::string message() const;
  std::string debug() const;
};

// None when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF); else the first fault.
std::optional<Utf8Failure> utf8_check(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !utf8_check(bytes).has_value(); }

// Error kind Utf8 for that failure.
Error utf8_error(const Utf8Failure& failure);

// UTF-8 decode with replacement, as the Encoding Standard's decoder does: each maximal
// ill-formed subsequence becomes U+FFFD. A leading byte-order mark is kept.
std::string utf8_decode_lossy(std::string_view bytes);

}  // namespace zelto

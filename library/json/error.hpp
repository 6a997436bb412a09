#pragma once
// Failures of the JSON reader: a message and the position at which reading stopped.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace zelto::json {

struct ReadError {
  std::string message;
  // Line counted from 1, column counted in bytes within that line (0: no byte of it consumed).
  // Line 0 means "not positioned yet": a record-level failure still travelling outward, which
  // the enclosing reader places where it stands; reading from a value leaves it unpositioned.
  std::size_t line = 0;
  std::size_t column = 0;

  static ReadError custom(std::string message) { return ReadError{std::move(message), 0, 0}; }
  bool positioned() const { return line != 0; }

  // The message, then " at line L column C" when positioned.
  std::string to_string() const;
  // Error("message", line: L, column: C)
  std::string debug() const;
  Cause cause() const { return Cause{to_string(), debug(), 0}; }
  // The library error of the given kind (Json unless a caller re-wraps) carrying this failure.
  Error to_error(ErrorKind kind = ErrorKind::Json) const { return Error::wrap(kind, cause()); }

  bool operator==(const ReadError&) const = default;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// `return read_fail("message")` from a value reader: an unpositioned failure.
inline std::unexpected<ReadError> read_fail(std::string message) {
  return std::unexpected<ReadError>(ReadError::custom(std::move(message)));
}

// The reader's texts for record-level failures.
// "invalid type: <unexpected>, expected <expected>"
std::string invalid_type(std::string_view unexpected, std::string_view expected);
// "invalid value: <unexpected>, expected <expected>"
std::string invalid_value(std::string_view unexpected, std::string_view expected);
// "invalid length <n>, expected <expected>"
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);    // "missing field `key`"
std::string duplicate_field(std::string_view key);  // "duplicate field `key`"
// "unknown variant `v`, expected `a` or `b`" (one name: "expected `a`"; three or more:
// "expected one of `a`, `b`, `c`"; none: "there are no variants")
std::string unknown_variant(std::string_view variant, const std::vector<std::string>& names);

// How a found value is named in "invalid type" texts.
std::string unexpected_string(std::string_view text);  // string "text" (debug-quoted)
std::string unexpected_unsigned(std::uint64_t n);      // integer `n`
std::string unexpected_signed(std::int64_t n);         // integer `-n`
std::string unexpected_float(double x);                // floating point `x` (shortest form, e.g. 1.0)
std::string unexpected_bool(bool b);                   // boolean `true`
// "null", "sequence" and "map" are used as they stand.

}  // namespace zelto::json

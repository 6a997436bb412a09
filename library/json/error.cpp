/*
 * Builds the reader's failure texts with fmt: the positioned form of a ReadError, the fixed shapes
 * for invalid type, value and length, missing or duplicate fields and unknown variants, and the
 * names of found values that go inside "invalid type" texts.
 */
#include "json/error.hpp"

#include <fmt/format.h>

#include "core/debug.hpp"
#include "json/write.hpp"

namespace zelto::json {

std::string ReadError::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string ReadError::debug() const {
  return fmt::format("Error({}, line: {}, column: {})", debug_quote(message), line, column);
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string unknown_variant(std::string_view variant, const std::vector<std::string>& names) {
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", variant);
  // For names {a, b, c} and variant x this builds "unknown variant `x`, expected one of `a`, `b`,
  // `c`"; one or two names return early with the shorter wording.
  std::string out = fmt::format("unknown variant `{}`, expected ", variant);
  if (names.size() == 1) return out + fmt::format("`{}`", names[0]);
  if (names.size() == 2) return out + fmt::format("`{}` or `{}`", names[0], names[1]);
  out += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string unexpected_string(std::string_view text) { return "string " + debug_quote(text); }
std::string unexpected_unsigned(std::uint64_t n) { return fmt::format("integer `{}`", n); }
// fmt prints a negative n with its minus sign, so -3 gives "integer `-3`".
std::string unexpected_signed(std::int64_t n) { return fmt::format("integer `{}`", n); }
std::string unexpected_float(double x) { return fmt::format("floating point `{}`", format_f64(x)); }
std::string unexpected_bool(bool b) { return fmt::format("boolean `{}`", b ? "true" : "false"); }

}  // namespace zelto::json

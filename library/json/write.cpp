/*
 * Turns a Value into JSON text, compact or pretty, by a recursive walk that appends to one string.
 * write_compact and write_pretty walk the containers. Each scalar is first checked by check_scalar
 * and then laid out by append_scalar, which sends strings to append_string and numbers through
 * append_number to format_f64. append_string uses plain_run to find the runs it may copy as they
 * stand and escapes only the bytes between them. A failed check stops the walk at once and leaves
 * the partial text in the string: append_compact cuts it back, while to_compact and to_pretty
 * discard it.
 */
#include "json/write.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/ascii.hpp"
#include "json/error.hpp"

namespace zelto::json {

namespace {


Error write_error(std::string message) { return ReadError::custom(std::move(message)).to_error(); }

// Only strings, binary values and discarded values can fail here. Null, booleans and every number
// pass, because a non-finite double is written as null rather than refused.
Result<void> check_scalar(const Value& v) {
  if (v.is_string() && !is_valid_utf8(v.get_ref<const std::string&>())) {
    return fail(write_error("string contains invalid UTF-8 characters"));
  }
  if (v.is_binary()) return fail(write_error("binary values have no JSON form"));
  if (v.is_discarded()) return fail(write_error("a discarded value has no JSON form"));
  return {};
}

void append_number(std::string& out, const Value& v) {
  // 32 bytes hold any 64-bit integer in decimal (at most 20 characters with the sign), so the
  // ignored to_chars error can never be a lack of room.
  char buf[32];
  if (v.is_number_unsigned()) {
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
    (void)ec;
    out.append(buf, p);
  } else if (v.is_number_integer()) {
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
    (void)ec;
    out.append(buf, p);
  } else {
    const double x = v.get<double>();
    if (std::isfinite(x)) {
      out += format_f64(x);
    } else {
      out += "null";
    }
  }
}

// Writes a scalar (checked beforehand).
void append_scalar(std::string& out, const Value& v) {
  // Arrays and objects never reach this switch, and check_scalar has already refused binary and
  // discarded values, so the default case meets only the three number kinds.
  switch (v.type()) {
    case Value::value_t::null: out += "null"; break;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::string: append_string(out, v.get_ref<const std::string&>()); break;
    default: append_number(out, v); break;
  }
}

Result<void> write_compact(std::string& out, const Value& v) {
  if (v.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : v) {
      if (!first) out.push_back(',');
      first = false;
      ZELTO_TRY_VOID(write_compact(out, element));
    }
    out.push_back(']');
    return {};
  }
  if (v.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : v.items()) {
      if (!first) out.push_back(',');
      first = false;
      // Keys are checked here because check_scalar sees only values. A bad key fails the write
      // after the earlier members are already appended.
      if (!is_valid_utf8(key)) return fail(write_error("string contains invalid UTF-8 characters"));
      append_string(out, key);
      out.push_back(':');
      ZELTO_TRY_VOID(write_compact(out, member));
    }
    out.push_back('}');
    return {};
  }
  ZELTO_TRY_VOID(check_scalar(v));
  append_scalar(out, v);
  return {};
}

void indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

// depth counts the enclosing containers: children are indented by depth+1 levels of two blanks and
// the closing bracket by depth. So {"a":[1]} becomes {, then "a": [ at two blanks, 1 at four, ] at
// two and } at none, each on its own line.
Result<void> write_pretty(std::string& out, const Value& v, std::size_t depth) {
  if (v.is_array()) {
    // Empty containers stay on one line. Without this check the loop would write nothing, but the
    // closing bracket would still get a line break and an indent.
    if (v.empty()) {
      out += "[]";
      return {};
    }
    out.push_back('[');
    bool first = true;
    for (const auto& element : v) {
      out += first ? "\n" : ",\n";
      first = false;
      indent(out, depth + 1);
      ZELTO_TRY_VOID(write_pretty(out, element, depth + 1));
    }
    out.push_back('\n');
    indent(out, depth);
    out.push_back(']');
    return {};
  }
  if (v.is_object()) {
    if (v.empty()) {
      out += "{}";
      return {};
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : v.items()) {
      out += first ? "\n" : ",\n";
      first = false;
      indent(out, depth + 1);
      if (!is_valid_utf8(key)) return fail(write_error("string contains invalid UTF-8 characters"));
      append_string(out, key);
      out += ": ";
      ZELTO_TRY_VOID(write_pretty(out, member, depth + 1));
    }
    out.push_back('\n');
    indent(out, depth);
    out.push_back('}');
    return {};
  }
  ZELTO_TRY_VOID(check_scalar(v));
  append_scalar(out, v);
  return {};
}

}  // namespace

Result<void> append_compact(std::string& out, const Value& value) {
  // The size before the walk marks where to cut back, so a failure leaves out exactly as it was.
  const std::size_t size = out.size();
  auto r = write_compact(out, value);
  if (!r) out.resize(size);
  return r;
}

Result<std::string> to_compact(const Value& value) {
  std::string out;
  out.reserve(128);
  ZELTO_TRY_VOID(write_compact(out, value));
  return out;
}

Result<std::string> to_pretty(const Value& value) {
  std::string out;
  ZELTO_TRY_VOID(write_pretty(out, value, 0));
  return out;
}

std::string format_f64(double x) {
  // NaN is tested before the sign, so it never comes out as -NaN. The sign bit, not x < 0, catches
  // -0.0, which then gives -0.0.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(x)) out.push_back('-');
  if (x == 0.0) return out + "0.0";

  // The shortest round-trip digits, as d.ddd e±x.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  (void)ec;
  std::string digits;
  const char* p = buf;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') digits.push_back(*p);
  }
  int exponent = 0;
  // from_chars accepts a leading minus but not a plus, so a plus after the e is skipped; for
  // 1.2345e+03 this reads 3.
  if (p != end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  const int n = static_cast<int>(digits.size());
  const int k = exponent + 1;  // the value is 0.d times ten to the k

  // Worked cases: 100.0 has digits 1 and k 3, so this branch pads it to 100.0. 1234.5 has digits
  // 12345 and k 4, so the next branch splits it into 1234.5. 0.001234 has k -2, so the third
  // writes 0., two zeros, then 1234. 1e21 has k 22 and falls to the exponent form 1e21.
  if (n <= k && k <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k - n), '0');
    out += ".0";
  } else if (0 < k && k <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(k));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(k));
  } else if (-5 < k && k <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-k), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(k - 1);
  }
  return out;
}

std::size_t plain_run(std::string_view text, std::size_t from) {
  const char* p = text.data() + from;
  const char* const end = text.data() + text.size();
  // Eight bytes at a time: each test marks the bytes it matches by their high bit, exactly at
  // the first match (a borrow only runs on from a marked byte).
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      const std::uint64_t quote = w ^ (kOnes * '"');
      const std::uint64_t backslash = w ^ (kOnes * '\\');
      const std::uint64_t marked = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                   ((w - kOnes * 0x20) & ~w);
      // On a little-endian machine the lowest bits belong to the first byte in memory, so the
      // lowest marked high bit divided by eight is the offset of the first match; a quote at
      // offset 3 marks bit 31.
      if ((marked & kHighs) != 0) return static_cast<std::size_t>(p - text.data()) + std::countr_zero(marked & kHighs) / 8;
      p += 8;
    }
  }
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++p;
  }
  return static_cast<std::size_t>(p - text.data());
}

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t start = 0;
  // i is always a byte that needs escaping. The plain bytes from start up to it are copied in one
  // append, and the next search starts just past it. An empty text never enters the loop and gives
  // "".
  for (std::size_t i = plain_run(text, 0); i < text.size(); i = plain_run(text, i + 1)) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out.append(text, start, i - start);
    start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        append_hex_byte_lower(out, c);
    }
  }
  out.append(text, start, text.size() - start);
  out.push_back('"');
}

}  // namespace zelto::json

#pragma once
// JSON writers. Object members are written in their stored order; nothing is sorted.
//
// Compact form (manifests, JSON Lines, the top hash, tokens and credentials): no whitespace.
// Pretty form (the library's own files such as data.json): every non-empty object and array over
// several lines, two blanks per level, "key": value, no line break at the end; {} and [] when empty.
//
// Both forms write strings with `"` and `\` escaped, U+0008/09/0A/0C/0D as \b \t \n \f \r, other
// characters below U+0020 as \u00xx (lowercase hex), everything else (including "/", U+007F and
// all non-ASCII characters) as its UTF-8 bytes. Unsigned and signed integers in plain decimal;
// doubles in their shortest round-trip form laid out by format_f64; a non-finite double as null.
// A string that is not valid UTF-8 fails the write (kind Json).
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/utf8.hpp"
#include "json/value.hpp"

namespace zelto::json {

Result<std::string> to_compact(const Value& value);
Result<std::string> to_pretty(const Value& value);
// Appends the compact form to `out` (nothing appended on failure).
Result<void> append_compact(std::string& out, const Value& value);

// The shortest decimal form that reads back to the same double, laid out as:
// 0.0 / -0.0; 100.0 (integral up to 16 digits); 12.34; 0.001234 (down to 1e-5); else 1e21,
// 1.5e-7, 5e-324. Non-finite values give "NaN", "inf", "-inf".
std::string format_f64(double x);
// Appends `text` as a quoted, escaped JSON string (bytes taken as they are).
void append_string(std::string& out, std::string_view text);
// Where the run of text from `from` that a string holds as it stands (no quote, backslash or
// character below U+0020) ends: the index of the first such byte, or text.size().
std::size_t plain_run(std::string_view text, std::size_t from);
// The library's one UTF-8 check (core/utf8.hpp).
using zelto::is_valid_utf8;

}  // namespace zelto::json

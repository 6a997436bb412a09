#pragma once
// RFC 3339 date-times: the strict reading of catalog replies, the lenient reading of the
// library's own files, and the one written form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "json/record.hpp"

namespace zelto::json {

// Strict: the date-time of RFC 3339 (date, "T", "t" or a blank, time with an optional fraction
// of any length, of which nine digits count; "Z", "z" or a numeric offset "+hh:mm"/"-hh:mm" below
// 24 hours), nothing after it; converted to UTC. A leap second (:60) counts as the next second.
// None for any other text.
std::optional<UtcTime> parse_rfc3339_strict(std::string_view text);
// Lenient, for the library's own files: as strict, and blanks may stand before the offset and
// after the whole text, the offset may be "UTC" in any letter case, and a numeric offset may
// omit the colon or separate hours and minutes with blanks.
std::optional<UtcTime> parse_rfc3339_lenient(std::string_view text);

// YYYY-MM-DDTHH:MM:SS, then a fraction only when the nanoseconds are not zero (3 digits for whole
// milliseconds, 6 for whole microseconds, else 9), then "Z".
std::string format_rfc3339(UtcTime t);

// Value readers.
// `deserialize_rfc3339`: a JSON string ("invalid type: ..., expected a string" otherwise) read
// strictly; a refusal is "Invalid RFC3339 date: <reason>", reported by the enclosing record.
ValueReader<UtcTime> rfc3339_strict();
// A stored date-time: a JSON string ("invalid type: ..., expected an RFC 3339 formatted date and
// time string" otherwise) read leniently; a refusal is the reason alone, right after the string.
ValueReader<UtcTime> rfc3339_lenient();
// Whole seconds since 1970-01-01T00:00:00Z as a JSON integer (negative allowed); any other value
// "invalid type: ..., expected a unix timestamp in seconds"; an integer outside the instants that
// UtcTime holds "value is not a legal timestamp: <n>".
ValueReader<UtcTime> unix_seconds();

}  // namespace zelto::json

#pragma once
// The date-time readers with the reason of a refusal, inside the JSON module: its value readers
// word a refusal by it; everyone else asks only whether a text is a date-time (rfc3339.hpp).
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/clock.hpp"

namespace zelto::json {

// Why a date-time text does not parse.
enum class DateError : std::uint8_t { OutOfRange, Impossible, NotEnough, Invalid, TooShort, TooLong, BadFormat };

// "input is out of range", "no possible date and time matching input",
// "input is not enough for unique date and time", "input contains invalid characters",
// "premature end of input", "trailing input", "bad or unsupported format string".
std::string_view date_error_reason(DateError e);

// The strict and lenient readings of rfc3339.hpp, with the reason of a refusal.
std::expected<UtcTime, DateError> read_rfc3339_strict(std::string_view text);
std::expected<UtcTime, DateError> read_rfc3339_lenient(std::string_view text);

}  // namespace zelto::json

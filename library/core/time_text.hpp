#pragma once
// The written form of an instant in UTC that the library's stored dates and its messages share.
#include <string>

#include "core/clock.hpp"

namespace zelto {

// "YYYY-MM-DD", `separator`, "HH:MM:SS", then a fraction only when the nanoseconds are not zero:
// 3 digits for whole milliseconds, 6 for whole microseconds, else 9.
std::string format_utc_date_time(UtcTime t, char separator);

}  // namespace zelto

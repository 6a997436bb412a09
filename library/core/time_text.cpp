/*
 * Formats a UTC instant as date, separator and time of day, then adds the shortest of three
 * fraction widths that still shows the nanoseconds exactly.
 */
#include "core/time_text.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace zelto {

std::string format_utc_date_time(UtcTime t, char separator) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const auto [ymd, in_day] = split_day(t);
  const std::int64_t secs = in_day / kNanosPerSecond;
  const std::int64_t nanos = in_day % kNanosPerSecond;
  std::string out = fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), separator,
                                secs / 3600, secs / 60 % 60, secs % 60);
  // Example: 1,500,000 ns leaves 500,000 after the millisecond test but 0 after the microsecond
  // test, so the output ends in ".001500".
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  return out;
}

}  // namespace zelto

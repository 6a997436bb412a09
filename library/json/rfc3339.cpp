/*
 * Parses RFC 3339 date-times into UtcTime in a strict and a lenient form, formats them back, and
 * wraps the parsers as JSON value readers. A Scanner consumes the text from the front.
 * scan_date_time reads and range-checks the date and time fields into Parts. The caller then reads
 * the offset with its own separator rule (a colon when strict; colons and blanks when lenient).
 * to_instant checks the calendar date and folds everything into nanoseconds since the epoch.
 * Failures are DateError values, which date_error_reason turns into text.
 */
#include "json/rfc3339.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/ascii.hpp"
#include "core/time_text.hpp"
#include "json/rfc3339_internal.hpp"

namespace zelto::json {

namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// 23:59 in seconds (86340); offsets beyond it in either direction are refused as out of range.
constexpr std::int32_t kMaxOffset = (23 * 60 + 59) * 60;


// Unicode White_Space, as UTF-8 byte length at `s` (0 when none).
std::size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  // Single-byte blanks are space and the control range tab through carriage return; the other
  // matches are whole multi-byte UTF-8 sequences, with no decoding.
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto starts = [&](std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; };
  if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;
  if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") || starts("\xE2\x80\xAF") ||
      starts("\xE2\x81\x9F") || starts("\xE3\x80\x80")) {
    return 3;
  }
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80) {
    const unsigned char d = static_cast<unsigned char>(s[2]);
    if (d >= 0x80 && d <= 0x8A) return 3;  // U+2000..U+200A
  }
  return 0;
}

std::string_view trim_start(std::string_view s) {
  while (std::size_t n = white_space_at(s)) s.remove_prefix(n);
  return s;
}

// The parts of a date-time as read, before they are checked as a whole.
struct Parts {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanosecond = 0;
  std::int32_t offset = 0;
};

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  std::string_view rest() const { return s_; }
  void set_rest(std::string_view s) { s_ = s; }

  // Between `min` and `max` digits.
  std::expected<std::int64_t, DateError> number(std::size_t min, std::size_t max) {
    // TooShort only when fewer than `min` bytes remain at all; a non-digit before `min` digits is
    // Invalid. For example, number(4, 4) on "20x" gives TooShort, and on "20x5" gives Invalid.
    if (s_.size() < min) return std::unexpected(DateError::TooShort);
    std::int64_t n = 0;
    std::size_t i = 0;
    for (; i < max && i < s_.size(); ++i) {
      if (!is_ascii_digit(s_[i])) {
        if (i < min) return std::unexpected(DateError::Invalid);
        break;
      }
      // Callers here pass `max` of at most 9, so `n` stays below 10^9.
      n = n * 10 + (s_[i] - '0');
    }
    s_.remove_prefix(i);
    return n;
  }

  std::expected<void, DateError> expect(char c) {
    if (s_.empty()) return std::unexpected(DateError::TooShort);
    if (s_[0] != c) return std::unexpected(DateError::Invalid);
    s_.remove_prefix(1);
    return {};
  }

  // A fraction after its point: 1 to 9 digits count, further digits are skipped.
  std::expected<std::int64_t, DateError> nanosecond() {
    // kScale is indexed by how many digits number(1, 9) consumed (1 to 9). ".5" consumes one
    // digit, giving 5 * 100'000'000; ".123456789" consumes nine, scaled by 1. Later digits are
    // dropped by the loop below, without rounding.
    const std::size_t before = s_.size();
    auto v = number(1, 9);
    if (!v) return v;
    static constexpr std::int64_t kScale[10] = {0,      100'000'000, 10'000'000, 1'000'000, 100'000,
                                                10'000, 1'000,       100,        10,        1};
    const std::int64_t n = *v * kScale[before - s_.size()];
    while (!s_.empty() && is_ascii_digit(s_[0])) s_.remove_prefix(1);
    return n;
  }

  // "Z", "z" or a sign (also U+2212 MINUS SIGN), two hour digits, the separator, two minute digits.
  template <class Sep>
  std::expected<std::int32_t, DateError> offset(Sep separator) {
    // Z is accepted before any sign and needs no digits.
    if (!s_.empty() && (s_[0] == 'Z' || s_[0] == 'z')) {
      s_.remove_prefix(1);
      return 0;
    }
    bool negative = false;
    if (s_.empty()) return std::unexpected(DateError::TooShort);
    if (s_[0] == '+') {
      s_.remove_prefix(1);
    } else if (s_[0] == '-') {
      negative = true;
      s_.remove_prefix(1);
    } else if (s_.substr(0, 3) == "\xE2\x88\x92") {
      negative = true;
      s_.remove_prefix(3);
    } else {
      return std::unexpected(DateError::Invalid);
    }
    // The hour digits are not range-checked here; the callers compare the total against
    // kMaxOffset, so "+24:00" (86400 seconds) fails as out of range.
    if (s_.size() < 2) return std::unexpected(DateError::TooShort);
    if (!is_ascii_digit(s_[0]) || !is_ascii_digit(s_[1])) return std::unexpected(DateError::Invalid);
    const std::int32_t hours = (s_[0] - '0') * 10 + (s_[1] - '0');
    s_.remove_prefix(2);
    // The separator rule moves the scanner itself. With colon_or_space it may consume nothing, so
    // "+0530" is read as 05:30.
    if (auto e = separator(*this); !e) return std::unexpected(e.error());
    if (s_.size() < 2) return std::unexpected(DateError::TooShort);
    std::int32_t minutes = 0;
    // A minute starting 6-9 is a well-formed number that is too large ("+05:60" gives OutOfRange);
    // anything else not two digits is Invalid.
    if (s_[0] >= '0' && s_[0] <= '5' && is_ascii_digit(s_[1])) {
      minutes = (s_[0] - '0') * 10 + (s_[1] - '0');
    } else if (s_[0] >= '6' && s_[0] <= '9' && is_ascii_digit(s_[1])) {
      return std::unexpected(DateError::OutOfRange);
    } else {
      return std::unexpected(DateError::Invalid);
    }
    s_.remove_prefix(2);
    const std::int32_t total = hours * 3600 + minutes * 60;
    return negative ? -total : total;
  }

 private:
  std::string_view s_;
};

// Binds `var` to the value of an expected, or returns its DateError from the enclosing function.
// Each use declares var_r, so the names must differ within one scope.
#define DATE_TRY(var, expr)                                  \
  auto var##_r = (expr);                                     \
  if (!var##_r) return std::unexpected(var##_r.error());     \
  auto var = *var##_r

// Date and time fields up to the offset, each range-checked as it is read.
std::expected<Parts, DateError> scan_date_time(Scanner& sc) {
  Parts p;
  DATE_TRY(year, sc.number(4, 4));
  p.year = year;
  if (auto e = sc.expect('-'); !e) return std::unexpected(e.error());
  DATE_TRY(month, sc.number(2, 2));
  // Month and day are checked only against fixed bounds here; a day 30 in month 02 passes and is
  // refused later by to_instant.
  if (month < 1 || month > 12) return std::unexpected(DateError::OutOfRange);
  p.month = month;
  if (auto e = sc.expect('-'); !e) return std::unexpected(e.error());
  DATE_TRY(day, sc.number(2, 2));
  if (day < 1 || day > 31) return std::unexpected(DateError::OutOfRange);
  p.day = day;

  const std::string_view rest = sc.rest();
  if (rest.empty()) return std::unexpected(DateError::TooShort);
  // The date and time may be separated by T, t or one space.
  if (rest[0] != 'T' && rest[0] != 't' && rest[0] != ' ') return std::unexpected(DateError::Invalid);
  sc.set_rest(rest.substr(1));

  DATE_TRY(hour, sc.number(2, 2));
  if (hour > 23) return std::unexpected(DateError::OutOfRange);
  p.hour = hour;
  if (auto e = sc.expect(':'); !e) return std::unexpected(e.error());
  DATE_TRY(minute, sc.number(2, 2));
  if (minute > 59) return std::unexpected(DateError::OutOfRange);
  p.minute = minute;
  if (auto e = sc.expect(':'); !e) return std::unexpected(e.error());
  DATE_TRY(second, sc.number(2, 2));
  // 60 is let through for a leap second.
  if (second > 60) return std::unexpected(DateError::OutOfRange);
  p.second = second;
  // The fraction is optional, but a point with no digit after it fails inside number(1, 9).
  if (!sc.rest().empty() && sc.rest()[0] == '.') {
    sc.set_rest(sc.rest().substr(1));
    DATE_TRY(nano, sc.nanosecond());
    p.nanosecond = nano;
  }
  return p;
}

// The parts as one instant in UTC.
std::expected<UtcTime, DateError> to_instant(const Parts& p) {
  using namespace std::chrono;
  // The year has exactly four digits, so it fits int without loss.
  const year_month_day ymd{year{static_cast<int>(p.year)}, month{static_cast<unsigned>(p.month)},
                           day{static_cast<unsigned>(p.day)}};
  if (!ymd.ok()) return std::unexpected(DateError::OutOfRange);
  const std::int64_t day_count = sys_days(ymd).time_since_epoch().count();
  // A leap second (:60) counts as the first second of the next minute.
  const std::int64_t secs = day_count * 86400 + p.hour * 3600 + p.minute * 60 + p.second - p.offset;
  // Borrow a second for a negative count, so that the earliest instants do not overflow on the way.
  const bool borrow = secs < 0 && p.nanosecond > 0;
  std::int64_t ns = 0;
  // For secs = -1 and nanosecond 500000000 this computes 0 * 10^9 + (500000000 - 10^9) =
  // -500000000, the same as -1 s + 0.5 s. Any result outside int64 nanoseconds (about 292 years
  // either side of 1970) is OutOfRange.
  if (__builtin_mul_overflow(borrow ? secs + 1 : secs, kNanosPerSecond, &ns) ||
      __builtin_add_overflow(ns, borrow ? p.nanosecond - kNanosPerSecond : p.nanosecond, &ns)) {
    return std::unexpected(DateError::OutOfRange);
  }
  return UtcTime(nanoseconds(ns));
}

// Separator rule for the strict form.
std::expected<void, DateError> colon(Scanner& sc) { return sc.expect(':'); }

// Any run of colons and blanks.
std::expected<void, DateError> colon_or_space(Scanner& sc) {
  // Never fails: any run of colons and blanks is skipped, including an empty one.
  std::string_view s = sc.rest();
  while (true) {
    if (!s.empty() && s[0] == ':') {
      s.remove_prefix(1);
    } else if (std::size_t n = white_space_at(s)) {
      s.remove_prefix(n);
    } else {
      break;
    }
  }
  sc.set_rest(s);
  return {};
}

}  // namespace

// BadFormat, and any value not listed, gets the final text.
std::string_view date_error_reason(DateError e) {
  switch (e) {
    case DateError::OutOfRange: return "input is out of range";
    case DateError::Impossible: return "no possible date and time matching input";
    case DateError::NotEnough: return "input is not enough for unique date and time";
    case DateError::Invalid: return "input contains invalid characters";
    case DateError::TooShort: return "premature end of input";
    case DateError::TooLong: return "trailing input";
    case DateError::BadFormat: break;
  }
  return "bad or unsupported format string";
}

std::expected<UtcTime, DateError> read_rfc3339_strict(std::string_view text) {
  Scanner sc(text);
  DATE_TRY(parts, scan_date_time(sc));
  DATE_TRY(offset, sc.offset(colon));
  // The strict form allows nothing after the offset, not even blanks.
  if (offset < -kMaxOffset || offset > kMaxOffset) return std::unexpected(DateError::OutOfRange);
  parts.offset = offset;
  if (!sc.rest().empty()) return std::unexpected(DateError::TooLong);
  return to_instant(parts);
}

std::expected<UtcTime, DateError> read_rfc3339_lenient(std::string_view text) {
  Scanner sc(text);
  DATE_TRY(parts, scan_date_time(sc));
  // The lenient form allows blanks before the offset, takes "UTC" in any letter case as offset
  // zero, and allows trailing blanks; "10:00:00 utc" after a date is accepted.
  sc.set_rest(trim_start(sc.rest()));
  const std::string_view rest = sc.rest();
  std::int32_t offset = 0;
  // Only three bytes are compared, so "UTCX" leaves "X" and then fails as TooLong.
  if (rest.size() >= 3 && (rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'T' || rest[1] == 't') &&
      (rest[2] == 'C' || rest[2] == 'c')) {
    sc.set_rest(rest.substr(3));
  } else {
    DATE_TRY(o, sc.offset(colon_or_space));
    offset = o;
  }
  if (offset < -kMaxOffset || offset > kMaxOffset) return std::unexpected(DateError::OutOfRange);
  parts.offset = offset;
  if (!trim_start(sc.rest()).empty()) return std::unexpected(DateError::TooLong);
  return to_instant(parts);
}

// Both wrappers drop the DateError kind and keep only success or failure.
std::optional<UtcTime> parse_rfc3339_strict(std::string_view text) {
  auto t = read_rfc3339_strict(text);
  return t ? std::optional<UtcTime>(*t) : std::nullopt;
}

std::optional<UtcTime> parse_rfc3339_lenient(std::string_view text) {
  auto t = read_rfc3339_lenient(text);
  return t ? std::optional<UtcTime>(*t) : std::nullopt;
}

// Always written in UTC with a T separator and a Z suffix.
std::string format_rfc3339(UtcTime t) { return format_utc_date_time(t, 'T') + "Z"; }

ValueReader<UtcTime> rfc3339_strict() {
  // Built with then(), so a refused date is reported by the enclosing record, list or map at its
  // place, with the "Invalid RFC3339 date: " prefix. A non-string is refused by string() as
  // expecting "a string".
  return then<UtcTime, std::string>(string(), [](std::string&& text) -> std::expected<UtcTime, std::string> {
    auto t = read_rfc3339_strict(text);
    if (!t) return std::unexpected("Invalid RFC3339 date: " + std::string(date_error_reason(t.error())));
    return *t;
  });
}

ValueReader<UtcTime> rfc3339_lenient() {
  // Built with string_as, so a refused date is placed right after the string and carries only the
  // bare reason.
  return string_as<UtcTime>("an RFC 3339 formatted date and time string",
                            [](std::string_view text) -> std::expected<UtcTime, std::string> {
                              auto t = read_rfc3339_lenient(text);
                              if (!t) return std::unexpected(std::string(date_error_reason(t.error())));
                              return *t;
                            });
}

ValueReader<UtcTime> unix_seconds() {
  static constexpr std::string_view kExpecting = "a unix timestamp in seconds";
  return number_as<UtcTime>(std::string(kExpecting), [](const Number& n) -> std::expected<UtcTime, std::string> {
    // Integer division gives 9223372036 seconds, the most whose count in nanoseconds still fits
    // int64; the same bound with a minus sign limits negative times.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond;
    switch (n.kind) {
      case Number::Kind::Unsigned:
        // The refusal quotes the number as read, and is placed right after it by number_as.
        if (n.u > static_cast<std::uint64_t>(kLimit)) return std::unexpected(fmt::format("value is not a legal timestamp: {}", n.u));
        return UtcTime(seconds(static_cast<std::int64_t>(n.u)));
      case Number::Kind::Signed:
        if (n.i < -kLimit) return std::unexpected(fmt::format("value is not a legal timestamp: {}", n.i));
        return UtcTime(seconds(n.i));
      case Number::Kind::Float: break;
    }
    // Floating-point numbers such as 0.5 are refused as a wrong type, not converted.
    return std::unexpected(invalid_type(n.unexpected(), kExpecting));
  });
}

}  // namespace zelto::json

#pragma once
// Instants in UTC and the clock through which the library reads the current time, so that flows
// can be tested against a fixed instant; and the monotonic clock on which it measures intervals.
// The UTC clock dates things (signatures, log lines, the expiry of credentials and tokens) and may
// be stepped either way at any moment (on resume from suspend, by NTP, by hand): an interval taken
// on it can come out minutes long or negative. Time-outs, paces and pauses are taken on the
// monotonic clock, which only moves forward, at a steady rate.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace zelto {

// An instant in UTC with nanosecond precision. The 64-bit count covers the years 1677 to 2262;
// instants outside that range are refused where they are read.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// An instant as its UTC day and the nanoseconds since that day's midnight. Subtracting the day from
// the instant would overflow at the earliest instants of the type (their day starts before them, out
// of range), so the split is done on the count.
struct UtcDayTime {
  std::chrono::year_month_day date;
  std::int64_t nanos_in_day;  // 0 to 86,399,999,999,999
};
inline UtcDayTime split_day(UtcTime t) {
  constexpr std::int64_t kNanosPerDay = 86'400'000'000'000;
  const std::int64_t count = t.time_since_epoch().count();
  std::int64_t day = count / kNanosPerDay;
  std::int64_t in_day = count % kNanosPerDay;
  if (in_day < 0) {
    in_day += kNanosPerDay;
    --day;
  }
  return {std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{day}}}, in_day};
}

class Clock {
 public:
  virtual ~Clock() = default;
  virtual UtcTime now() const = 0;
};

// The system's real-time clock.
class SystemClock final : public Clock {
 public:
  UtcTime now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
  // One shared instance for callers that do not inject a clock.
  static const SystemClock& instance() {
    static const SystemClock clock;
    return clock;
  }
};

// A clock standing at a given instant until it is set or advanced; safe to share between threads.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(UtcTime at) : ticks_(at.time_since_epoch().count()) {}
  UtcTime now() const override { return UtcTime(std::chrono::nanoseconds(ticks_.load())); }
  void set(UtcTime at) { ticks_.store(at.time_since_epoch().count()); }
  void advance(std::chrono::nanoseconds by) { ticks_.fetch_add(by.count()); }

 private:
  std::atomic<std::int64_t> ticks_;
};

// An instant on the monotonic clock: meaningful only against another instant of the same clock.
using SteadyTime = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual SteadyTime now() const = 0;
};

// The system's monotonic clock.
class SystemMonotonicClock final : public MonotonicClock {
 public:
  SteadyTime now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now());
  }
  // One shared instance for callers that do not inject a clock.
  static const SystemMonotonicClock& instance() {
    static const SystemMonotonicClock clock;
    return clock;
  }
};

// A monotonic clock standing still until it is advanced; safe to share between threads.
class FixedMonotonicClock final : public MonotonicClock {
 public:
  FixedMonotonicClock() = default;
  SteadyTime now() const override { return SteadyTime(std::chrono::nanoseconds(ticks_.load())); }
  // A negative `by` is ignored: this clock never goes back.
  void advance(std::chrono::nanoseconds by) {
    if (by.count() > 0) ticks_.fetch_add(by.count());
  }

 private:
  std::atomic<std::int64_t> ticks_{0};
};

}  // namespace zelto

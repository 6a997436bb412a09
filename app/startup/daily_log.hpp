#pragma once
// The daily log: one file per UTC day, `zelto-desk.YYYY-MM-DD.log` under `<data root>/logs`, the newest
// 10 kept. Our own sink: spdlog's daily sink names files by local time and prunes by counting days back,
// so a gap in the dates would leave old files behind.
#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"

namespace zelto::desk::startup {

struct DailyLogOptions {
  std::filesystem::path folder;
  std::string prefix = "zelto-desk";
  std::string suffix = "log";
  std::size_t max_files = 10;
  // ANSI colour codes in the lines (off when NO_COLOR is set to a non-empty value).
  bool colours = true;
};

// True unless NO_COLOR is set to a non-empty value.
bool colours_from_environment();

// "<prefix>.YYYY-MM-DD.<suffix>" for the UTC day of `at`.
std::string daily_log_name(std::string_view prefix, std::string_view suffix, UtcTime at);

class DailyLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Creates the folder and opens today's file (pruning the folder); none when either fails.
  static std::shared_ptr<DailyLogSink> open(DailyLogOptions options, const Clock& clock);
  ~DailyLogSink() override;

  // The file that events of the current day go to.
  std::filesystem::path current_file();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  DailyLogSink(DailyLogOptions options, const Clock& clock);
  // Opens (appending) the file of `day` and prunes the folder down to the newest files.
  bool open_day(const std::string& name);
  void prune();

  DailyLogOptions options_;
  const Clock& clock_;
  std::string current_name_;  // the file name of the day that is open (or was last tried)
  std::FILE* file_ = nullptr;
};

// The formatted entry: time stamp, level, target, message, line break; coloured on request.
std::string format_log_entry(UtcTime at, spdlog::level::level_enum level, std::string_view target,
                             std::string_view message, bool colours);

enum class LoggingStart { Installed, Unavailable };

// Starts file logging under `<data_root>/logs` as the process-wide subscriber at INFO: the library's
// events and spdlog's default logger go to the daily file. A folder or file that cannot be made means
// no logging at all (Unavailable). Fails with "Unable to install global subscriber" when a subscriber
// is already installed.
std::expected<LoggingStart, std::string> start_file_logging(const std::filesystem::path& data_root,
                                                            const Clock& clock = SystemClock::instance());

}  // namespace zelto::desk::startup

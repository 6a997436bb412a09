/*
 * Writes the log to one file per UTC day, named "<prefix>.YYYY-MM-DD.<suffix>" inside
 * data_root/logs, with each entry flushed as it is written. Opening a new day's file prunes older
 * daily files down to max_files. Entries are one line each: a UTC timestamp with microseconds, a
 * five-character level, the target and the message, with ANSI colours unless NO_COLOR is set.
 * start_file_logging installs the sink into the project log and into spdlog's default logger, at
 * most once per process.
 */
#include "app/startup/daily_log.hpp"

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/log.hpp"

namespace zelto::desk::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::string utc_date(UtcTime at) {
  // The UTC day is formatted as zero-padded year, month and day, so names sort by date.
  const year_month_day ymd{floor<days>(at)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    // Every level text is five characters wide so that the columns line up; critical and any other
    // level print as ERROR.
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return " INFO";
    case spdlog::level::warn: return " WARN";
    case spdlog::level::err: return "ERROR";
    default: return "ERROR";
  }
}

std::string_view level_colour(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "\x1b[35m";
    case spdlog::level::debug: return "\x1b[34m";
    case spdlog::level::info: return "\x1b[32m";
    case spdlog::level::warn: return "\x1b[33m";
    default: return "\x1b[31m";
  }
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

// The day a log file of ours belongs to, when `name` is "<prefix>.YYYY-MM-DD.<suffix>".
bool is_daily_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // For example, prefix "app" and suffix "log" require exactly 3+1+10+1+3 = 18 characters, with
  // dashes at date positions 4 and 7 and digits everywhere else.
  const std::size_t date_len = 10;
  if (name.size() != prefix.size() + 1 + date_len + 1 + suffix.size()) return false;
  if (name.substr(0, prefix.size()) != prefix || name[prefix.size()] != '.') return false;
  std::string_view date = name.substr(prefix.size() + 1, date_len);
  if (name[prefix.size() + 1 + date_len] != '.' || name.substr(name.size() - suffix.size()) != suffix) return false;
  for (std::size_t i = 0; i < date.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return false;
  }
  return true;
}

// One process-wide subscriber, as there is one process-wide log.
std::atomic<bool> g_subscriber_installed{false};

}  // namespace

bool colours_from_environment() {
  const char* no_color = std::getenv("NO_COLOR");
  // Colours stay on when NO_COLOR is unset or empty; any non-empty value turns them off.
  return no_color == nullptr || *no_color == '\0';
}

std::string daily_log_name(std::string_view prefix, std::string_view suffix, UtcTime at) {
  return fmt::format("{}.{}.{}", prefix, utc_date(at), suffix);
}

std::string format_log_entry(UtcTime at, spdlog::level::level_enum level, std::string_view target,
                             std::string_view message, bool colours) {
  const auto secs = floor<seconds>(at);
  // The microseconds are the fraction below the whole second, so 42 µs past a second prints as
  // ".000042".
  const auto micros = duration_cast<microseconds>(at - secs).count();
  const hh_mm_ss hms{secs - floor<days>(secs)};
  std::string stamp = fmt::format("{}T{:02}:{:02}:{:02}.{:06}Z", utc_date(at), hms.hours().count(),
                                  hms.minutes().count(), hms.seconds().count(), micros);
  if (!colours) return fmt::format("{} {} {}: {}\n", stamp, level_text(level), target, message);
  return fmt::format("{}{}{} {}{}{} {}{}:{} {}\n", kDim, stamp, kReset, level_colour(level), level_text(level), kReset,
                     kDim, target, kReset, message);
}

DailyLogSink::DailyLogSink(DailyLogOptions options, const Clock& clock) : options_(std::move(options)), clock_(clock) {
  // Trace and debug entries are dropped by this sink.
  set_level(spdlog::level::info);
}

DailyLogSink::~DailyLogSink() {
  if (file_ != nullptr) std::fclose(file_);
}

std::shared_ptr<DailyLogSink> DailyLogSink::open(DailyLogOptions options, const Clock& clock) {
  std::error_code ec;
  fs::create_directories(options.folder, ec);
  // The sink is refused when the folder cannot be created or is not a directory, and also when the
  // first day's file does not open.
  if (ec || !fs::is_directory(options.folder, ec)) return nullptr;
  std::shared_ptr<DailyLogSink> sink(new DailyLogSink(std::move(options), clock));
  const std::string name = daily_log_name(sink->options_.prefix, sink->options_.suffix, clock.now());
  if (!sink->open_day(name)) return nullptr;
  return sink;
}

std::filesystem::path DailyLogSink::current_file() {
  std::lock_guard lock(mutex_);
  return options_.folder / current_name_;
}

bool DailyLogSink::open_day(const std::string& name) {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // The name is recorded even when the open fails, so sink_it_ does not retry that day.
  current_name_ = name;
  file_ = std::fopen((options_.folder / name).c_str(), "ab");
  if (file_ == nullptr) return false;
  prune();
  return true;
}

void DailyLogSink::prune() {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(options_.folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The open file is excluded here, so pruning can never remove it.
    if (name != current_name_ && is_daily_name(name, options_.prefix, options_.suffix)) names.push_back(std::move(name));
  }
  // The open file always stays; of the others the newest dates (by name) fill the remaining places,
  // whatever gaps lie between them.
  std::sort(names.begin(), names.end(), std::greater<>());
  // With max_files 7 the six newest other files stay; with max_files 0 every other file is
  // removed.
  const std::size_t keep_others = options_.max_files == 0 ? 0 : options_.max_files - 1;
  for (std::size_t i = keep_others; i < names.size(); ++i) fs::remove(options_.folder / names[i], ec);
}

void DailyLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  // The clock is read for each entry, so an entry written just after midnight UTC goes to the new
  // day's file.
  const UtcTime now = clock_.now();
  const std::string name = daily_log_name(options_.prefix, options_.suffix, now);
  // A new day opens its own file; a day whose file cannot be opened loses its events and is not retried.
  if (name != current_name_) open_day(name);
  if (file_ == nullptr) return;
  const std::string entry =
      format_log_entry(now, msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                       std::string_view(msg.payload.data(), msg.payload.size()), options_.colours);
  std::fwrite(entry.data(), 1, entry.size(), file_);
  // Each entry is flushed at once, so nothing waits in the stdio buffer for a crash to lose.
  std::fflush(file_);
}

void DailyLogSink::flush_() {
  if (file_ != nullptr) std::fflush(file_);
}

std::expected<LoggingStart, std::string> start_file_logging(const std::filesystem::path& data_root,
                                                            const Clock& clock) {
  // The early check skips creating the folder and file when logging is already installed. The
  // exchange below still settles two callers that race past this check.
  if (g_subscriber_installed.load()) return std::unexpected(std::string("Unable to install global subscriber"));
  auto sink = DailyLogSink::open({.folder = data_root / "logs", .colours = colours_from_environment()}, clock);
  // A log folder that cannot be used is not an error: logging is reported as unavailable and the
  // program goes on.
  if (!sink) return LoggingStart::Unavailable;
  if (g_subscriber_installed.exchange(true)) return std::unexpected(std::string("Unable to install global subscriber"));
  log::set_level(log::Level::Info);
  log::add_sink(sink);
  // Code that logs through spdlog's own facade lands in the same file; its logger name is its target.
  auto facade = std::make_shared<spdlog::logger>("zelto_desk", sink);
  facade->set_level(spdlog::level::info);
  // The facade flushes at info and above, the same level at which it starts logging.
  facade->flush_on(spdlog::level::info);
  spdlog::set_default_logger(std::move(facade));
  return LoggingStart::Installed;
}

}  // namespace zelto::desk::startup

// The daily log: file names by UTC day, pruning to the newest ten (gaps allowed), the colour rule,
// the level floor, and a folder that cannot be made.
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "app/startup/daily_log.hpp"
#include "core/log.hpp"
#include "peer_process.hpp"
#include "temp_dir.hpp"

namespace zelto::desk::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using zelto::testing::read_text;
using zelto::testing::ScopedEnv;
using zelto::testing::TempDir;
using zelto::testing::write_text;

UtcTime at(int y, unsigned m, unsigned d, int hour, int minute) {
  return time_point_cast<nanoseconds>(sys_days{year{y} / month{m} / day{d}} + hours{hour} + minutes{minute});
}

void log_through(spdlog::sinks::sink& sink, spdlog::level::level_enum level, std::string_view target,
                 std::string_view text) {
  spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), level,
                               spdlog::string_view_t(text.data(), text.size()));
  if (sink.should_log(level)) sink.log(msg);
}

TEST(DailyLog, FileIsNamedByTheUtcDayWhateverTheLocalZone) {
  // Late on 9 March in UTC is already 10 March at UTC+14.
  ScopedEnv tz("TZ", "Pacific/Kiritimati");
  tzset();
  TempDir dir;
  FixedClock clock(at(2024, 3, 9, 23, 30));
  auto sink = DailyLogSink::open({.folder = dir / "logs", .colours = false}, clock);
  ASSERT_TRUE(sink);
  log_through(*sink, spdlog::level::info, "zelto_desk", "first");
  EXPECT_EQ(sink->current_file(), dir / "logs" / "zelto-desk.2024-03-09.log");
  EXPECT_NE(read_text(dir / "logs" / "zelto-desk.2024-03-09.log").find("INFO zelto_desk: first\n"), std::string::npos);

  // The next UTC day opens its own file; the previous one keeps what it had.
  clock.advance(minutes(45));
  log_through(*sink, spdlog::level::warn, "zelto_desk::model", "second");
  EXPECT_EQ(sink->current_file(), dir / "logs" / "zelto-desk.2024-03-10.log");
  const std::string day2 = read_text(dir / "logs" / "zelto-desk.2024-03-10.log");
  EXPECT_EQ(day2, "2024-03-10T00:15:00.000000Z  WARN zelto_desk::model: second\n");
  EXPECT_EQ(read_text(dir / "logs" / "zelto-desk.2024-03-09.log").find("second"), std::string::npos);
}

TEST(DailyLog, KeepsTheNewestTenWithGapsInTheDates) {
  TempDir dir;
  const fs::path logs = dir / "logs";
  // Ten older days with gaps between them, and files that are not daily logs of ours.
  const char* days[] = {"2023-12-31", "2024-01-01", "2024-01-05", "2024-01-06", "2024-02-01",
                        "2024-02-02", "2024-02-20", "2024-03-01", "2024-03-02", "2024-03-07"};
  for (const char* d : days) write_text(logs / (std::string("zelto-desk.") + d + ".log"), "old\n");
  write_text(logs / "zelto-desk.log", "not daily\n");
  write_text(logs / "other.2020-01-01.log", "not ours\n");
  write_text(logs / "zelto-desk.2020-1-01.log", "malformed\n");

  FixedClock clock(at(2024, 3, 9, 8, 0));
  auto sink = DailyLogSink::open({.folder = logs, .colours = false}, clock);
  ASSERT_TRUE(sink);
  // The eleventh day: the oldest goes, ten remain, today's among them.
  EXPECT_FALSE(fs::exists(logs / "zelto-desk.2023-12-31.log"));
  for (std::size_t i = 1; i < std::size(days); ++i) {
    EXPECT_TRUE(fs::exists(logs / (std::string("zelto-desk.") + days[i] + ".log"))) << days[i];
  }
  EXPECT_TRUE(fs::exists(logs / "zelto-desk.2024-03-09.log"));
  EXPECT_TRUE(fs::exists(logs / "zelto-desk.log"));
  EXPECT_TRUE(fs::exists(logs / "other.2020-01-01.log"));
  EXPECT_TRUE(fs::exists(logs / "zelto-desk.2020-1-01.log"));

  // Pruning happens when each day's file opens, not on every event: two days later one more goes.
  clock.advance(hours(48));
  log_through(*sink, spdlog::level::info, "zelto_desk", "later");
  EXPECT_FALSE(fs::exists(logs / "zelto-desk.2024-01-01.log"));
  EXPECT_TRUE(fs::exists(logs / "zelto-desk.2024-01-05.log"));
  EXPECT_TRUE(fs::exists(logs / "zelto-desk.2024-03-11.log"));
  std::size_t daily = 0;
  for (const auto& e : fs::directory_iterator(logs)) {
    const auto name = e.path().filename().string();
    if (name.size() == std::string("zelto-desk.2024-03-11.log").size() && name.starts_with("zelto-desk.2")) ++daily;
  }
  EXPECT_EQ(daily, 10u);
}

TEST(DailyLog, ColourRuleFollowsNoColor) {
  struct Case {
    const char* no_color;  // null: unset
    bool colours;
  } cases[] = {{nullptr, true}, {"", true}, {"1", false}, {"false", false}};
  for (const auto& c : cases) {
    ScopedEnv env("NO_COLOR", c.no_color);
    EXPECT_EQ(colours_from_environment(), c.colours) << (c.no_color ? c.no_color : "(unset)");
  }
  const auto when = at(2024, 3, 9, 8, 0);
  EXPECT_EQ(format_log_entry(when, spdlog::level::err, "zelto_desk", "bad", false),
            "2024-03-09T08:00:00.000000Z ERROR zelto_desk: bad\n");
  const std::string coloured = format_log_entry(when, spdlog::level::err, "zelto_desk", "bad", true);
  EXPECT_NE(coloured.find("\x1b[31mERROR\x1b[0m"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("zelto_desk"), std::string::npos);
  EXPECT_TRUE(coloured.ends_with(" bad\n"));
}

TEST(DailyLog, AFolderThatCannotBeMadeGivesNoLog) {
  TempDir dir;
  // A file where the data root's folder would be: neither it nor logs/ below it can be created.
  write_text(dir / "root", "a file");
  FixedClock clock(at(2024, 3, 9, 8, 0));
  EXPECT_EQ(DailyLogSink::open({.folder = dir / "root" / "logs"}, clock), nullptr);
  auto started = start_file_logging(dir / "root", clock);
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, LoggingStart::Unavailable);
  // Events go nowhere and nothing breaks.
  log::info("zelto_desk", "nobody hears this");
  EXPECT_EQ(dir.tree(), std::vector<std::string>{"root"});
}

// The process-wide subscriber: INFO and above from the library's events and spdlog's own facade,
// DEBUG dropped, multi-line messages kept, and only one subscriber per process.
TEST(DailyLog, ProcessWideSubscriberWritesInfoAndAbove) {
  TempDir dir;
  ScopedEnv no_color("NO_COLOR", "1");
  // The subscriber stays installed for the rest of the process, and with it its clock.
  static FixedClock clock(at(2024, 3, 9, 8, 0));
  auto started = start_file_logging(dir.path(), clock);
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(*started, LoggingStart::Installed);
  log::debug("zelto_desk::model", "Root directory is {}", "/somewhere");
  log::info("zelto_desk::commands", "two\nlines");
  log::error("zelto_core::flow::push", "failed");
  spdlog::debug("facade debug");
  spdlog::warn("facade warning");
  const std::string text = read_text(dir / "logs" / "zelto-desk.2024-03-09.log");
  EXPECT_EQ(text.find("Root directory is"), std::string::npos) << text;
  EXPECT_EQ(text.find("facade debug"), std::string::npos) << text;
  EXPECT_NE(text.find(" INFO zelto_desk::commands: two\nlines\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR zelto_core::flow::push: failed\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" WARN zelto_desk: facade warning\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\x1b["), std::string::npos);

  auto again = start_file_logging(dir.path(), clock);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Unable to install global subscriber");
}

}  // namespace
}  // namespace zelto::desk::startup

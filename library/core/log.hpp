#pragma once
// Levelled log events with a target (a module path such as `zelto_core::flow::push`).
// Events go to every installed sink; the application installs its daily file sink,
// tests install a capturing sink (tests/support/log_capture.hpp).
#include <fmt/format.h>
#include <spdlog/common.h>
#include <spdlog/sinks/sink.h>

#include <memory>
#include <span>
#include <string_view>

namespace zelto::log {

enum class Level { Trace, Debug, Info, Warn, Error };

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
// Events below this level are dropped before formatting. Default: Trace.
void set_level(Level level);
bool enabled(Level level);

void event(Level level, std::string_view target, std::string_view message);

// A named value of an event, kept apart from its message (as in `msg = "..."`).
struct Field {
  std::string_view name;
  std::string_view value;
};
// An event with fields. Text sinks get the message followed by each field as `name="value"`
// (the value debug-quoted), separated by blanks; an empty message is left out.
void event(Level level, std::string_view target, std::string_view message, std::span<const Field> fields);

// The event being delivered on this thread, for sinks that keep message and fields apart; null
// outside a delivery. Valid only during the sink's call.
struct EventView {
  std::string_view message;
  std::span<const Field> fields;
};
const EventView* current_event();

spdlog::level::level_enum to_spdlog(Level level);

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Trace)) event(Level::Trace, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Debug)) event(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Info)) event(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Warn)) event(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Error)) event(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace zelto::log

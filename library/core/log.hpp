#pragma once
// Levelled log events with a target (a module path such as `zelto_core::flow::push`).
// Events go to every installed sink; the application installs its daily file sink,
// tests install a capturing sink (tests/support/log_capture.hpp). Logging never throws: a sink
// that throws, or a message that cannot be formatted, loses that event and nothing else.
#include <fmt/format.h>
#include <spdlog/common.h>
#include <spdlog/sinks/sink.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zelto::log {

enum class Level { Trace, Debug, Info, Warn, Error };

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
// Events below this level are dropped before formatting. Default: Trace.
void set_level(Level level);
bool enabled(Level level);

void event(Level level, std::string_view target, std::string_view message) noexcept;

// A named value of an event, kept apart from its message (as in `msg = "..."`).
struct Field {
  std::string_view name;
  std::string_view value;
};
// An event with fields. Text sinks get the message followed by each field as `name="value"`
// (the value debug-quoted), separated by blanks; an empty message is left out.
void event(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) noexcept;

// The event being delivered on this thread, for sinks that keep message and fields apart; null
// outside a delivery. Valid only during the sink's call.
struct EventView {
  std::string_view message;
  std::span<const Field> fields;
};
const EventView* current_event();

spdlog::level::level_enum to_spdlog(Level level);

// Formats and sends one event; a formatting failure (an argument's formatter that throws, no
// memory) drops the event instead of reaching the caller.
template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) noexcept {
  if (!enabled(level)) return;
  std::string message;
  try {
    message = fmt::format(f, std::forward<Args>(args)...);
  } catch (...) {  // NOLINT(bugprone-empty-catch)
    return;
  }
  event(level, target, message);
}

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) noexcept {
  emit(Level::Trace, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) noexcept {
  emit(Level::Debug, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) noexcept {
  emit(Level::Info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) noexcept {
  emit(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) noexcept {
  emit(Level::Error, target, f, std::forward<Args>(args)...);
}

}  // namespace zelto::log

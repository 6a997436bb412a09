#include "core/log.hpp"

#include <spdlog/details/log_msg.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/debug.hpp"

namespace zelto::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::atomic<int> g_level{static_cast<int>(Level::Trace)};

thread_local const EventView* t_current_event = nullptr;

void deliver(Level level, std::string_view target, std::string_view payload, const EventView& view) {
  // The target travels as the logger name, so sink patterns print it with %n.
  spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
                               spdlog::string_view_t(payload.data(), payload.size()));
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const EventView* outer = t_current_event;
  t_current_event = &view;
  for (auto& sink : r.sinks) {
    // A sink that throws (a full disk, a failing formatter) loses this event for itself only:
    // logging never changes what a flow does, and the other sinks still get the event.
    try {
      if (sink->should_log(msg.level)) sink->log(msg);
    } catch (...) {  // NOLINT(bugprone-empty-catch)
    }
  }
  t_current_event = outer;
}

}  // namespace

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.sinks.push_back(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.sinks, sink);
}

void set_level(Level level) { g_level.store(static_cast<int>(level)); }

bool enabled(Level level) { return static_cast<int>(level) >= g_level.load(std::memory_order_relaxed); }

void event(Level level, std::string_view target, std::string_view message) noexcept {
  try {
    deliver(level, target, message, EventView{message, {}});
  } catch (...) {  // NOLINT(bugprone-empty-catch): the event is lost, the caller goes on
  }
}

void event(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) noexcept {
  if (!enabled(level)) return;
  try {
    std::string payload(message);
    for (const Field& f : fields) {
      if (!payload.empty()) payload += ' ';
      payload.append(f.name);
      payload += '=';
      payload += debug_quote(f.value);
    }
    deliver(level, target, payload, EventView{message, fields});
  } catch (...) {  // NOLINT(bugprone-empty-catch): the event is lost, the caller goes on
  }
}

const EventView* current_event() { return t_current_event; }

}  // namespace zelto::log

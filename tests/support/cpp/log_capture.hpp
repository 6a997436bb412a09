#pragma once
// A log sink that records every event, so tests can assert a log line's level, target and text.
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"

namespace zelto::testing {

struct LogRecord {
  log::Level level;
  std::string target;
  std::string message;  // the event's message (without its fields)
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of the named field, none when the event has no such field.
  std::optional<std::string> field(std::string_view name) const;
};

class CapturingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogRecord> records();
  void clear();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::vector<LogRecord> records_;
};

// Installs a capturing sink for its lifetime.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const { return sink_->records(); }
  void clear() { sink_->clear(); }
  // True when an event with exactly this level, target and message was logged.
  bool contains(log::Level level, std::string_view target, std::string_view message) const;
  // True when an event with exactly this level and target has the field `msg` = `text` as its only
  // field and an empty message.
  bool contains_msg(log::Level level, std::string_view target, std::string_view text) const;
  // Messages of every event with that target, in order.
  std::vector<std::string> messages(std::string_view target) const;
  // Every event with that target, in order.
  std::vector<LogRecord> records(std::string_view target) const;

 private:
  std::shared_ptr<CapturingSink> sink_;
};

// Installs, for its lifetime, a sink that throws on every event it is given (as a sink on a full
// disk would), so tests can show that logging never lets that reach the caller.
class ThrowingSinkInstalled {
 public:
  ThrowingSinkInstalled();
  ~ThrowingSinkInstalled();
  ThrowingSinkInstalled(const ThrowingSinkInstalled&) = delete;
  ThrowingSinkInstalled& operator=(const ThrowingSinkInstalled&) = delete;

  // How many events the sink was given (and threw on).
  int calls() const;

 private:
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace zelto::testing

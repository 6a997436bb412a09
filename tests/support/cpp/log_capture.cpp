/*
 * Turns each spdlog message into a LogRecord and keeps it in memory for the tests to query. When
 * log::current_event() reports an event, its message and fields are stored apart from the
 * formatted text. LogCapture adds a CapturingSink when it is built and removes it when destroyed,
 * and every query works on a locked copy of the records. ThrowingSinkInstalled does the same with
 * a sink that counts each message and then throws.
 */
#include "log_capture.hpp"

#include <stdexcept>

namespace zelto::testing {
namespace {

// spdlog's remaining levels (critical, err, off) all fold into Error.
log::Level from_spdlog(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return log::Level::Trace;
    case spdlog::level::debug: return log::Level::Debug;
    case spdlog::level::info: return log::Level::Info;
    case spdlog::level::warn: return log::Level::Warn;
    default: return log::Level::Error;
  }
}

}  // namespace

// base_sink calls sink_it_ while holding this same mutex_, so locking here and returning a copy
// lets a test read while another thread logs.
std::vector<LogRecord> CapturingSink::records() {
  std::lock_guard lock(mutex_);
  return records_;
}

void CapturingSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

void CapturingSink::sink_it_(const spdlog::details::log_msg& msg) {
  // The payload is the message by default; the fields stay empty unless an event view is present.
  LogRecord record{from_spdlog(msg.level), std::string(msg.logger_name.data(), msg.logger_name.size()),
                   std::string(msg.payload.data(), msg.payload.size()), {}};
  // Events with fields carry them beside the text; the record keeps them apart.
  if (const log::EventView* view = log::current_event()) {
    // The event's own message replaces the formatted payload, which would otherwise include the
    // fields' text.
    record.message = std::string(view->message);
    for (const log::Field& f : view->fields) record.fields.emplace_back(std::string(f.name), std::string(f.value));
  }
  records_.push_back(std::move(record));
}

// Linear scan; with duplicate names, the first field wins.
std::optional<std::string> LogRecord::field(std::string_view name) const {
  for (const auto& [k, v] : fields) {
    if (k == name) return v;
  }
  return std::nullopt;
}

namespace {

class ThrowingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg&) override {
    // Counted before throwing, so calls() also counts the messages whose throw was swallowed
    // further up.
    ++calls_;
    throw std::runtime_error("sink failed: no space left on device");
  }
  void flush_() override {}

 private:
  int calls_ = 0;
};

}  // namespace

ThrowingSinkInstalled::ThrowingSinkInstalled() : sink_(std::make_shared<ThrowingSink>()) { log::add_sink(sink_); }
ThrowingSinkInstalled::~ThrowingSinkInstalled() { log::remove_sink(sink_); }
// The cast holds because the constructor only ever stores a ThrowingSink in sink_.
int ThrowingSinkInstalled::calls() const { return static_cast<ThrowingSink&>(*sink_).calls(); }

LogCapture::LogCapture() : sink_(std::make_shared<CapturingSink>()) { log::add_sink(sink_); }
LogCapture::~LogCapture() { log::remove_sink(sink_); }

bool LogCapture::contains(log::Level level, std::string_view target, std::string_view message) const {
  for (const auto& r : sink_->records()) {
    if (r.level == level && r.target == target && r.message == message) return true;
  }
  return false;
}

bool LogCapture::contains_msg(log::Level level, std::string_view target, std::string_view text) const {
  for (const auto& r : sink_->records()) {
    // All four conditions must hold: empty message, exactly one field, that field named msg, and
    // its value equal to text. An event carrying msg plus any other field does not match.
    if (r.level == level && r.target == target && r.message.empty() && r.fields.size() == 1 &&
        r.fields[0].first == "msg" && r.fields[0].second == text)
      return true;
  }
  return false;
}

std::vector<LogRecord> LogCapture::records(std::string_view target) const {
  std::vector<LogRecord> out;
  for (const auto& r : sink_->records()) {
    if (r.target == target) out.push_back(r);
  }
  return out;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
  std::vector<std::string> out;
  for (const auto& r : sink_->records()) {
    if (r.target == target) out.push_back(r.message);
  }
  return out;
}

}  // namespace zelto::testing

/*
 * Implements the bridge's shared test state: an append-only event log that page connections read
 * by sequence number, the "main" window that records each move and announces it as a navigate
 * event, a desktop whose folder dialog takes answers from a queue the test fills, and the gate
 * that logs calls and can park one of them. Each class guards its fields with its own mutex.
 * Waiters block on condition variables that push and release notify.
 */
#include "bridge/bridge.hpp"

#include <chrono>

#include "json/value.hpp"

namespace zelto::desk::bridge {

// Notifying after the lock is dropped lets a woken wait take the mutex without contending with
// this thread.
void EventQueue::push(std::string event_json) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event_json));
  }
  changed_.notify_all();
}

// Events are never removed, so the count is also the sequence number the next push will get. A new
// page connection starts reading here and skips every earlier event.
std::uint64_t EventQueue::end() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::optional<std::string> EventQueue::wait(std::uint64_t seq, int timeout_ms) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups and is true at once when the event already
  // exists. Example: with three events queued, wait(2, 250) returns the third at once, while
  // wait(3, 250) blocks until a fourth is pushed or 250 ms pass.
  if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return events_.size() > seq; }))
    return std::nullopt;
  // The predicate held, so seq is in range; the element is copied out while the lock is still
  // held.
  return events_[seq];
}

int EventQueue::subscribers() const {
  std::lock_guard lock(mutex_);
  return subscribers_;
}

// The bridge passes +1 when an event stream opens and -1 when it closes. The count is only
// reported, never checked.
void EventQueue::subscribe(int delta) {
  std::lock_guard lock(mutex_);
  subscribers_ += delta;
}

AppResult<std::string> BridgeWindow::url() {
  std::lock_guard lock(mutex_);
  return url_;
}

// The move is recorded and the URL updated before the event goes out, so a page that reacts to it
// already sees the new URL. The window's lock is released first, so the queue's lock is never
// taken inside it.
AppResult<void> BridgeWindow::navigate(const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    moves_.push_back(url);
    url_ = url;
  }
  events_.push(json::Value{{"name", "navigate"}, {"payload", url}}.dump());
  return {};
}

// Unlike navigate, this records no move and pushes no event: it reflects where the page says it
// already is.
void BridgeWindow::set_url(std::string url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

std::vector<std::string> BridgeWindow::moves() const {
  std::lock_guard lock(mutex_);
  return moves_;
}

std::shared_ptr<Window> BridgeDesktop::find_window(std::string_view label) {
  // Only the label "main" resolves; any other label yields null.
  return label == "main" ? window_ : nullptr;
}

std::optional<std::filesystem::path> BridgeDesktop::choose_folder(Window&, const std::filesystem::path&) {
  std::lock_guard lock(mutex_);
  // An empty queue counts as a cancelled dialog, and so does a queued empty answer (a refusal).
  if (folder_answers_.empty()) return std::nullopt;
  // Answers are consumed first in, first out, one per dialog. The parent window and start folder
  // are ignored.
  auto answer = std::move(folder_answers_.front());
  folder_answers_.pop_front();
  if (!answer) return std::nullopt;
  return std::filesystem::path(*answer);
}

AppResult<std::filesystem::path> BridgeDesktop::profile_folder() { return home_; }

AppResult<std::filesystem::path> BridgeDesktop::local_data_root() {
  if (data_root_) return *data_root_;
  // Without an explicit data root, a fixed folder under the home folder is reported.
  return home_ / ".local/share/com.oxbrindle.zelto-desk";
}

void BridgeDesktop::queue_folder_answer(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  folder_answers_.push_back(std::move(answer));
}

void BridgeDesktop::clear() {
  std::lock_guard lock(mutex_);
  folder_answers_.clear();
}

void CallGate::record(const std::string& cmd, const std::string& args_json) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back(cmd, args_json);
}

std::string CallGate::log_json() const {
  std::lock_guard lock(mutex_);
  json::Value log = json::Value::array();
  // Each stored argument text is parsed back, so the log nests it as JSON rather than as a quoted
  // string.
  for (const auto& [cmd, args] : calls_) {
    log.push_back(json::Value{{"cmd", cmd}, {"args", json::Value::parse(args, nullptr, false)}});
  }
  return log.dump();
}

void CallGate::hold_next() {
  std::lock_guard lock(mutex_);
  hold_next_ = true;
}

// Only the call that finds hold_next_ set parks, and the flag is cleared at once so the call after
// it passes. holding_ is the flag that release clears and holding() reports.
void CallGate::pass() {
  std::unique_lock lock(mutex_);
  if (!hold_next_) return;
  hold_next_ = false;
  holding_ = true;
  // A forgotten hold must not wedge the test run.
  released_.wait_for(lock, std::chrono::seconds(60), [&] { return !holding_; });
  // Reset here too, because the wait can end by timeout without any release.
  holding_ = false;
}

// With nothing parked this only clears the flag, so reset can call it unconditionally.
void CallGate::release() {
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
  }
  released_.notify_all();
}

bool CallGate::holding() const {
  std::lock_guard lock(mutex_);
  return holding_;
}

// This leaves holding_ alone: a parked call is freed only by release, which reset calls first.
void CallGate::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  hold_next_ = false;
}

}  // namespace zelto::desk::bridge

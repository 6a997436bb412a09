#pragma once
// The browser-test bridge: serves the embedded frontend table over loopback HTTP and carries the page
// script's command calls to a command handler. Test-only: the program itself has no HTTP path to its
// commands. The switches let a test hold the next call open, answer or refuse the folder picker, and
// push events to the page (the deep-link facility's events, and the window moves a command asks for).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/call.hpp"
#include "app/desktop/window.hpp"

namespace zelto::desk::bridge {

// Events for the page, in order; each page connection reads the ones pushed after it connected.
class EventQueue {
 public:
  void push(std::string event_json);
  std::uint64_t end() const;
  // Waits up to `timeout_ms` for the event with this sequence number; none when it has not come.
  std::optional<std::string> wait(std::uint64_t seq, int timeout_ms);
  int subscribers() const;
  void subscribe(int delta);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> events_;
  int subscribers_ = 0;
};

// The window "main" of the page under test: its URL is the one the page reported with its last call,
// or the last move; a move is pushed to the page as a "navigate" event, which the page's test
// transport carries out.
class BridgeWindow final : public Window {
 public:
  explicit BridgeWindow(EventQueue& events) : events_(events) {}
  AppResult<std::string> url() override;
  AppResult<void> navigate(const std::string& url) override;
  void set_url(std::string url);
  std::vector<std::string> moves() const;

 private:
  EventQueue& events_;
  mutable std::mutex mutex_;
  std::string url_;
  std::vector<std::string> moves_;
};

// The desktop: one window, a folder dialog answered from a queue the test fills (empty: cancelled),
// a profile folder under the bridge's temporary home.
class BridgeDesktop final : public Desktop {
 public:
  // `data_root`: the local data root to report; none: one under the home folder.
  BridgeDesktop(std::shared_ptr<BridgeWindow> window, std::filesystem::path home,
                std::optional<std::filesystem::path> data_root = std::nullopt)
      : window_(std::move(window)), home_(std::move(home)), data_root_(std::move(data_root)) {}
  std::shared_ptr<Window> find_window(std::string_view label) override;
  std::optional<std::filesystem::path> choose_folder(Window& parent, const std::filesystem::path& start) override;
  AppResult<std::filesystem::path> profile_folder() override;
  AppResult<std::filesystem::path> local_data_root() override;
  void queue_folder_answer(std::optional<std::string> answer);
  void clear();

 private:
  std::shared_ptr<BridgeWindow> window_;
  std::filesystem::path home_;
  std::optional<std::filesystem::path> data_root_;
  std::mutex mutex_;
  std::deque<std::optional<std::string>> folder_answers_;
};

// The page's calls as they arrived (name and arguments as compact JSON), and the hold switch.
class CallGate {
 public:
  void record(const std::string& cmd, const std::string& args_json);
  std::string log_json() const;
  void hold_next();
  // Blocks while this call is held; returns at once when no hold was asked for.
  void pass();
  void release();
  bool holding() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::vector<std::pair<std::string, std::string>> calls_;
  bool hold_next_ = false;
  bool holding_ = false;
};

// Where a call goes: the real dispatcher, or the stand-in where a test scripts the exact answer.
// Exactly one answer goes back through the call's responder.
using CommandHandler = std::function<void(CommandCall)>;

}  // namespace zelto::desk::bridge

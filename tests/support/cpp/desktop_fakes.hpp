#pragma once
// Fakes of the desktop for headless command tests: the window "main", the desktop's folders and
// folder dialog, the opener, and a responder that records the one answer of each call.
//
//   auto window = std::make_shared<FakeWindow>("zeltodesk://localhost/pages/login.html#host=h");
//   FakeDesktop desktop;  desktop.window = window;  desktop.profile = home;
//   desktop.chooser = [](Window&, const fs::path& start) { return std::optional(start / "x"); };
//   FakeOpener opener;    ... run commands ...;  opener.calls() == {{Kind::Folder, "/..."}}
//   Inbox inbox;          call.responder = inbox.responder();  Answer a = inbox.wait();
//
// All of them are safe to use from the command workers and the test thread at once.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/call.hpp"
#include "app/desktop/window.hpp"

namespace zelto::testing {

namespace desk = zelto::desk;

class FakeWindow final : public desk::Window {
 public:
  explicit FakeWindow(std::string url) : url_(std::move(url)) {}

  desk::AppResult<std::string> url() override {
    std::lock_guard lock(mutex_);
    if (url_error) return desk::app_fail(*url_error);
    return url_;
  }
  desk::AppResult<void> navigate(const std::string& url) override {
    std::lock_guard lock(mutex_);
    if (navigate_error) return desk::app_fail(*navigate_error);
    navigations_.push_back(url);
    url_ = url;
    return {};
  }
  std::vector<std::string> navigations() const {
    std::lock_guard lock(mutex_);
    return navigations_;
  }
  std::string current() const {
    std::lock_guard lock(mutex_);
    return url_;
  }

  // Set before the call under test.
  std::optional<desk::AppError> url_error;
  std::optional<desk::AppError> navigate_error;

 private:
  mutable std::mutex mutex_;
  std::string url_;
  std::vector<std::string> navigations_;
};

class FakeDesktop final : public desk::Desktop {
 public:
  using Chooser = std::function<std::optional<std::filesystem::path>(desk::Window&, const std::filesystem::path&)>;

  std::shared_ptr<desk::Window> find_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return label == "main" ? window : nullptr;
  }
  std::optional<std::filesystem::path> choose_folder(desk::Window& parent, const std::filesystem::path& start) override {
    Chooser chosen;
    {
      std::lock_guard lock(mutex_);
      dialog_starts_.push_back(start);
      chosen = chooser;
    }
    return chosen ? chosen(parent, start) : std::nullopt;
  }
  desk::AppResult<std::filesystem::path> profile_folder() override {
    std::lock_guard lock(mutex_);
    if (!profile) return desk::app_fail(desk::AppError::shell("unknown path"));
    return *profile;
  }
  desk::AppResult<std::filesystem::path> local_data_root() override {
    std::lock_guard lock(mutex_);
    if (!data_root) return desk::app_fail(desk::AppError::shell("unknown path"));
    return *data_root;
  }
  // Where each dialog opened, in order.
  std::vector<std::filesystem::path> dialog_starts() const {
    std::lock_guard lock(mutex_);
    return dialog_starts_;
  }

  // Set before the call under test; none makes the lookup fail as the shell's does.
  std::shared_ptr<desk::Window> window;
  std::optional<std::filesystem::path> profile;
  std::optional<std::filesystem::path> data_root;
  Chooser chooser;  // none: the user cancels

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> dialog_starts_;
};

class FakeOpener final : public desk::Opener {
 public:
  enum class Kind { Url, File, Folder, Reveal };
  struct Call {
    Kind kind;
    std::string target;
    bool operator==(const Call&) const = default;
  };

  desk::AppResult<void> open_url(std::string_view url) override { return record(Kind::Url, std::string(url)); }
  desk::AppResult<void> open_file(const std::filesystem::path& path) override { return record(Kind::File, path); }
  desk::AppResult<void> open_folder(const std::filesystem::path& path) override { return record(Kind::Folder, path); }
  desk::AppResult<void> reveal(const std::filesystem::path& path) override { return record(Kind::Reveal, path); }

  // Every later call of that kind fails with Open carrying `text` (and is still recorded).
  void fail(Kind kind, std::string text) {
    std::lock_guard lock(mutex_);
    failures_.emplace_back(kind, std::move(text));
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  desk::AppResult<void> record(Kind kind, std::string target) {
    std::lock_guard lock(mutex_);
    calls_.push_back({kind, std::move(target)});
    for (const auto& [k, text] : failures_) {
      if (k == kind) return desk::app_fail(desk::AppError::open(text));
    }
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::pair<Kind, std::string>> failures_;
};

// Collects the answers of calls; each responder it hands out answers into it.
class Inbox {
 public:
  std::unique_ptr<desk::Responder> responder() { return std::make_unique<Recorder>(*this); }

  // The next answer not yet taken, waiting up to `timeout`; none when none came.
  std::optional<desk::Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [&] { return taken_ < answers_.size(); })) return std::nullopt;
    return answers_[taken_++];
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  class Recorder final : public desk::Responder {
   public:
    explicit Recorder(Inbox& inbox) : inbox_(inbox) {}
    // Notified under the lock: a waiter that has its answer may destroy the inbox at once, so the
    // notification must be over before the lock is given back.
    void respond(desk::Answer answer) override {
      std::lock_guard lock(inbox_.mutex_);
      inbox_.answers_.push_back(std::move(answer));
      inbox_.arrived_.notify_all();
    }

   private:
    Inbox& inbox_;
  };

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<desk::Answer> answers_;
  std::size_t taken_ = 0;
};

// A one-shot gate between threads: `wait` blocks until `open`.
class Latch {
 public:
  // Notified under the lock, as the inbox is: the waiter may destroy the latch as soon as it sees it open.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // True when opened within the timeout.
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, timeout, [&] { return open_; });
  }
  bool is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace zelto::testing

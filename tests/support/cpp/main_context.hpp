#pragma once
// Turning GLib's default context by hand, for tests that drive the shell's main loop themselves.
#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace zelto::test {

// Turns the default context until `done` or the timeout; true when done.
inline bool turn_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zelto::test

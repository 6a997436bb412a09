#pragma once
// Every GTK and WebKit call runs on the main loop. Workers hand work to it and may wait for the answer;
// the main loop never waits for a worker.
#include <functional>
#include <optional>
#include <utility>

namespace zelto::desk::shell {

// True on the thread that runs the main loop.
bool on_main_thread();

// Queues `fn` on the main loop for a later turn, also when called there. Once the shell has stopped,
// `fn` is dropped (destroyed on the thread that drops it) and never runs.
void run_on_main(std::function<void()> fn);

// Runs `start` on the main loop with a `finish` to call when the work is done (at once or later, from the
// main loop) and blocks the calling worker until then. False when the shell has stopped before `finish`
// was called. On the main thread itself `start` runs inline and must finish before it returns.
bool wait_on_main(std::function<void(std::function<void()> finish)> start);

// Runs `fn` on the main loop and waits for its value; none when the shell has stopped.
template <class T>
std::optional<T> call_on_main(std::function<T()> fn) {
  std::optional<T> value;
  const bool ran = wait_on_main([&](std::function<void()> finish) {
    value = fn();
    finish();
  });
  if (!ran) return std::nullopt;
  return value;
}

// At shutdown: every waiting worker is released without an answer, later calls answer none at once, and
// work handed to the main loop, queued or not, is dropped.
void stop_main_calls();

}  // namespace zelto::desk::shell

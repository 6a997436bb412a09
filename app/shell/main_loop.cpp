#include "app/shell/main_loop.hpp"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

namespace zelto::desk::shell {
namespace {

struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool finished = false;
};

// The shell's state between the main loop and the workers. Work handed to the main loop waits in
// `work`, under this lock, rather than inside GLib's sources: the hand-over is then ordered by a lock
// that every thread (and ThreadSanitizer) sees, and the stop can drop what has not run yet.
struct Pending {
  std::mutex mutex;
  bool stopped = false;
  std::set<std::shared_ptr<Waiter>> waiters;
  std::deque<std::function<void()>> work;
};

Pending& pending() {
  static Pending p;
  return p;
}

void release(const std::shared_ptr<Waiter>& waiter, bool finished) {
  {
    std::lock_guard lock(waiter->mutex);
    if (waiter->done) return;
    waiter->done = true;
    waiter->finished = finished;
  }
  waiter->cv.notify_all();
}

// One source a queued item: each turn runs the oldest, unless the stop has dropped it.
gboolean run_next(gpointer) {
  std::function<void()> fn;
  {
    auto& p = pending();
    std::lock_guard lock(p.mutex);
    if (p.work.empty()) return G_SOURCE_REMOVE;
    fn = std::move(p.work.front());
    p.work.pop_front();
  }
  fn();
  return G_SOURCE_REMOVE;
}

}  // namespace

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void run_on_main(std::function<void()> fn) {
  // Always queued: handing work over must never run it on the caller's thread, which is what GLib's
  // own invoke does once no thread owns the context (after the application has returned).
  {
    auto& p = pending();
    std::lock_guard lock(p.mutex);
    if (p.stopped) return;  // dropped; `fn` goes on this thread, after the lock
    p.work.push_back(std::move(fn));
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_next, nullptr, nullptr);
}

bool wait_on_main(std::function<void(std::function<void()> finish)> start) {
  if (on_main_thread()) {
    bool finished = false;
    start([&finished] { finished = true; });
    return finished;
  }
  auto waiter = std::make_shared<Waiter>();
  {
    auto& p = pending();
    std::lock_guard lock(p.mutex);
    if (p.stopped) return false;
    p.waiters.insert(waiter);
  }
  run_on_main([waiter, start = std::move(start)] {
    {
      auto& p = pending();
      std::lock_guard lock(p.mutex);
      if (p.stopped) return;
    }
    start([waiter] {
      {
        auto& p = pending();
        std::lock_guard lock(p.mutex);
        p.waiters.erase(waiter);
      }
      release(waiter, true);
    });
  });
  std::unique_lock lock(waiter->mutex);
  waiter->cv.wait(lock, [&] { return waiter->done; });
  return waiter->finished;
}

void stop_main_calls() {
  std::set<std::shared_ptr<Waiter>> waiters;
  std::deque<std::function<void()>> dropped;
  {
    auto& p = pending();
    std::lock_guard lock(p.mutex);
    p.stopped = true;
    waiters.swap(p.waiters);
    dropped.swap(p.work);
  }
  for (const auto& w : waiters) release(w, false);
  // The dropped work's captures go here, on the main loop, while it still runs.
  dropped.clear();
}

}  // namespace zelto::desk::shell

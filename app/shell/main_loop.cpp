#include "app/shell/main_loop.hpp"

#include <glib.h>

#include <condition_variable>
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

struct Pending {
  std::mutex mutex;
  bool stopped = false;
  std::set<std::shared_ptr<Waiter>> waiters;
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

gboolean run_closure(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_closure(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_closure, new std::function<void()>(std::move(fn)),
                             delete_closure);
}

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new std::function<void()>(std::move(fn)), delete_closure);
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
  {
    auto& p = pending();
    std::lock_guard lock(p.mutex);
    p.stopped = true;
    waiters.swap(p.waiters);
  }
  for (const auto& w : waiters) release(w, false);
}

}  // namespace zelto::desk::shell

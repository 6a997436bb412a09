// Handing work to the main loop: it always waits for a turn of the loop and runs on the loop's own
// thread, also while no thread owns the loop (as once the application has returned), and once the
// shell has stopped it never runs at all. No display is needed: only GLib's default context.
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/shell/main_loop.hpp"
#include "main_context.hpp"

namespace zelto::desk::shell {
namespace {

using namespace std::chrono_literals;

bool turn_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  return test::turn_until(done, timeout);
}

struct Record {
  std::atomic<int> count{0};
  std::thread::id thread;
  bool on_main = false;
  std::function<void()> work() {
    return [this] {
      thread = std::this_thread::get_id();
      on_main = on_main_thread();
      ++count;
    };
  }
};

void from_worker(std::function<void()> fn) { std::thread([&] { run_on_main(std::move(fn)); }).join(); }

// One test, in order: the shell's stop cannot be undone within a process.
TEST(MainLoop, WorkRunsOnALaterTurnOfTheLoopAndNeverOnceTheShellHasStopped) {
  GMainContext* context = g_main_context_default();
  const auto main_thread = std::this_thread::get_id();

  // No thread owns the loop: a worker's work is queued, not run on the worker.
  Record unowned;
  from_worker(unowned.work());
  EXPECT_EQ(unowned.count, 0) << "the work ran on the worker that handed it over";
  ASSERT_TRUE(g_main_context_acquire(context));
  ASSERT_TRUE(turn_until([&] { return unowned.count == 1; }));
  EXPECT_EQ(unowned.thread, main_thread);
  EXPECT_TRUE(unowned.on_main);

  // Owned: the same from a worker, and on the loop's own thread it waits for the next turn.
  Record owned;
  from_worker(owned.work());
  run_on_main(owned.work());
  EXPECT_EQ(owned.count, 0);
  ASSERT_TRUE(turn_until([&] { return owned.count == 2; }));
  EXPECT_EQ(owned.thread, main_thread);

  // Stopped: work queued before the stop and work handed over after it are dropped, their captures
  // released; a wait answers at once.
  Record late;
  auto captured = std::make_shared<int>(0);
  from_worker([w = late.work(), captured] { w(); });
  stop_main_calls();
  from_worker([w = late.work(), captured] { w(); });
  run_on_main([w = late.work(), captured] { w(); });
  turn_until([] { return false; }, 200ms);
  EXPECT_EQ(late.count, 0);
  EXPECT_EQ(captured.use_count(), 1);
  bool waited = true;
  std::thread([&] { waited = wait_on_main([](std::function<void()> finish) { finish(); }); }).join();
  EXPECT_FALSE(waited);
  g_main_context_release(context);
}

}  // namespace
}  // namespace zelto::desk::shell

// The worker pool: tasks that block on each other never deadlock it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "app/commands/runtime.hpp"
#include "desktop_fakes.hpp"

namespace zelto::desk::test {
namespace {

using testing::Latch;

// Every task waits for a gate that only the last task spawned opens: with a fixed pool of two
// workers the first two would wait forever with the opener still queued behind them.
TEST(RuntimeTest, TasksWaitingForWorkQueuedBehindThemStillFinish) {
  commands::Runtime runtime(2);
  constexpr int kWaiting = 12;
  Latch gate;
  std::atomic<int> done{0};
  Latch all_done;
  for (int i = 0; i < kWaiting; ++i) {
    runtime.spawn([&] {
      EXPECT_TRUE(gate.wait());
      if (++done == kWaiting) all_done.open();
    });
  }
  runtime.spawn([&] { gate.open(); });
  EXPECT_TRUE(all_done.wait());
  EXPECT_GE(runtime.workers(), static_cast<std::size_t>(kWaiting + 1));
}

TEST(RuntimeTest, ExtraWorkersRetireAndTheResidentOnesStay) {
  commands::Runtime runtime(1, std::chrono::milliseconds(50));
  Latch gate;
  Latch both;
  std::atomic<int> started{0};
  for (int i = 0; i < 2; ++i) {
    runtime.spawn([&] {
      if (++started == 2) both.open();
      gate.wait();
    });
  }
  ASSERT_TRUE(both.wait());
  EXPECT_EQ(runtime.workers(), 2u);
  gate.open();
  for (int i = 0; i < 200 && runtime.workers() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(runtime.workers(), 1u);
  // The pool still runs work after the retirement.
  Latch ran;
  runtime.spawn([&] { ran.open(); });
  EXPECT_TRUE(ran.wait());
}

TEST(RuntimeTest, DestroyingThePoolRunsWhatWasSpawned) {
  std::atomic<int> ran{0};
  {
    commands::Runtime runtime(1);
    for (int i = 0; i < 20; ++i) runtime.spawn([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 20);
}

TEST(RuntimeTest, ATaskThatThrowsEndsAloneAndTheWorkerCarriesOn) {
  commands::Runtime runtime(1);
  runtime.spawn([] { throw std::runtime_error("boom"); });
  Latch ran;
  runtime.spawn([&] { ran.open(); });
  EXPECT_TRUE(ran.wait());
}

}  // namespace
}  // namespace zelto::desk::test

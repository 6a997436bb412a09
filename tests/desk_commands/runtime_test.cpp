// The worker pool: tasks that block on each other never deadlock it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <system_error>

#include "app/commands/dispatch.hpp"
#include "app/commands/runtime.hpp"
#include "command_harness.hpp"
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

// The address space this process holds now, in bytes.
std::size_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__)
#define ZELTO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELTO_ASAN 1
#endif
#endif

// What the pool and the dispatcher do when no worker thread can start (the address space is
// capped just above what the process holds, so a thread's stack cannot be mapped): the call is
// answered with a failure at once, the pool keeps no trace of the task, and it still shuts down.
// Run in a child process of its own, which a hang ends by its alarm. Unused where ASan skips the test.
[[maybe_unused]] std::string no_worker_can_start() {
  Latch ran;  // outlives the pool whose task opens it
  commands::Runtime runtime(1);
  rlimit unlimited{};
  if (::getrlimit(RLIMIT_AS, &unlimited) != 0) return "getrlimit failed";
  // The soft limit only: lowering the hard one could not be undone without privilege.
  const rlimit capped{address_space_in_use() + (2u << 20), unlimited.rlim_max};
  if (::setrlimit(RLIMIT_AS, &capped) != 0) return "setrlimit failed";
  bool threw = false;
  try {
    runtime.spawn([] {});
  } catch (const std::system_error&) {
    threw = true;
  }
  testing::Inbox inbox;
  CommandCall call{"load_empty", json::Value(), nullptr, inbox.responder()};
  const bool taken = commands::invoke_handler(std::move(call), runtime);
  auto answer = inbox.wait(std::chrono::seconds(5));
  if (::setrlimit(RLIMIT_AS, &unlimited) != 0) return "the limit could not be lifted";
  if (!threw) return "spawn did not fail under the cap";
  if (!taken) return "the call was not taken";
  if (!answer) return "the call was never answered";
  const std::string text = testing::reply_of(*answer).text;
  if (answer->ok || !text.starts_with("Command load_empty failed: ")) return "answer: " + text;
  if (runtime.workers() != 0) return "a worker that never started is counted";
  // The pool works again once threads can start.
  runtime.spawn([&] { ran.open(); });
  if (!ran.wait()) return "the pool runs nothing afterwards";
  return "";
}

TEST(RuntimeDeathTest, AWorkerThatCannotStartFailsTheCallAndThePoolStillShutsDown) {
#if defined(ZELTO_ASAN)
  GTEST_SKIP() << "the sanitizer's own mappings need more address space than the cap leaves";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(30);  // the runtime's destructor that never returns ends the child here
        const std::string failure = no_worker_can_start();
        std::fputs(failure.empty() ? "shut down\n" : (failure + "\n").c_str(), stderr);
        std::_Exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "shut down");
#endif
}

}  // namespace
}  // namespace zelto::desk::test

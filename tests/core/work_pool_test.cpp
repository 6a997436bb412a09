// The bounded pool: every item runs exactly once, the caller's thread included, and work handed
// over from inside an item (a file's parts inside a run over files) finishes without a stall.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/work_pool.hpp"

using zelto::WorkPool;

TEST(WorkPool, RunsEveryItemOnceAtMostThreadsAtOnce) {
  for (std::size_t threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    WorkPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    for (std::size_t count : {0u, 1u, 3u, 1000u}) {
      std::vector<std::atomic<int>> runs(count);
      std::atomic<std::size_t> running{0}, most{0};
      std::mutex mutex;
      std::set<std::thread::id> ids;
      pool.for_each(count, [&](std::size_t i) {
        const std::size_t now = ++running;
        std::size_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        ++runs[i];
        {
          std::lock_guard lock(mutex);
          ids.insert(std::this_thread::get_id());
        }
        --running;
      });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
      EXPECT_LE(most.load(), threads);
      EXPECT_LE(ids.size(), threads);
      if (threads == 1 && count > 0) {
        EXPECT_EQ(*ids.begin(), std::this_thread::get_id());
      }
    }
  }
}

TEST(WorkPool, NestedWorkFinishes) {
  // Every outer item hands over inner items while the other threads are busy with outer ones:
  // each waits only for inner items that some thread runs.
  WorkPool pool(4);
  std::atomic<int> inner{0};
  pool.for_each(16, [&](std::size_t) {
    pool.for_each(8, [&](std::size_t) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      ++inner;
    });
  });
  EXPECT_EQ(inner.load(), 16 * 8);
}

TEST(WorkPool, CallersOnSeveralThreadsShareThePool) {
  WorkPool pool(3);
  std::atomic<int> total{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&] { pool.for_each(100, [&](std::size_t) { ++total; }); });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(total.load(), 400);
}

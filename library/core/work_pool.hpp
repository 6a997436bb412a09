#pragma once
// A bounded set of threads for work that splits into independent items: the parts of a large
// file to hash, the files of one status run.
//
// The thread that hands the work over takes items itself, so a pool of N runs N items at once
// with N - 1 threads of its own, and a pool of 1 runs everything on the caller's thread. An item
// may hand over work of its own (a file's parts inside a run over files): the thread that waits
// for that work only waits for items that other threads are running, never for a free thread,
// so nesting cannot stall.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zelto {

class WorkPool {
 public:
  // `threads` items at once (at least 1), the caller's thread counted.
  explicit WorkPool(std::size_t threads);
  // Waits for the threads to finish the item each is running.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  std::size_t threads() const { return threads_.size() + 1; }

  // Runs body(0) … body(count - 1), in any order and any number at once, and returns once every
  // one has returned. The body must not throw.
  void for_each(std::size_t count, const std::function<void(std::size_t)>& body);
  // The same for items that may fail (`body` returns false): once one has failed, the items after
  // it that have not begun are skipped, so the first failure in item order is always among those
  // that ran, and every item before it has run to its end.
  void for_each_until_failure(std::size_t count, const std::function<bool(std::size_t)>& body);

  // The pool that flows use when none is handed to them: one thread per processor, at most 8.
  static WorkPool& shared();

 private:
  struct Job;
  void run();
  // Claims the next item of `job` and runs it; false when every item is claimed. `lock` is held
  // on entry and on return.
  bool run_one(Job& job, std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable work_;      // an item is there to take, or the pool is stopping
  std::condition_variable finished_;  // an item has finished
  std::deque<Job*> jobs_;             // jobs with items not yet claimed
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zelto

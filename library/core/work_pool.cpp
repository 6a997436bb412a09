#include "core/work_pool.hpp"

#include <algorithm>
#include <atomic>

namespace zelto {

struct WorkPool::Job {
  const std::function<void(std::size_t)>* body;
  std::size_t count;
  std::size_t next = 0;      // the next item to claim
  std::size_t finished = 0;  // items that have returned
};

WorkPool::WorkPool(std::size_t threads) {
  const std::size_t own = std::max<std::size_t>(threads, 1) - 1;
  threads_.reserve(own);
  for (std::size_t i = 0; i < own; ++i) threads_.emplace_back([this] { run(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

WorkPool& WorkPool::shared() {
  static WorkPool pool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8));
  return pool;
}

bool WorkPool::run_one(Job& job, std::unique_lock<std::mutex>& lock) {
  if (job.next == job.count) return false;
  const std::size_t item = job.next++;
  // Fully claimed jobs leave the queue at once, so that threads look only at work still to take.
  if (job.next == job.count) jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
  lock.unlock();
  (*job.body)(item);
  lock.lock();
  if (++job.finished == job.count) finished_.notify_all();
  return true;
}

void WorkPool::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    work_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing is left to take
    run_one(*jobs_.front(), lock);
  }
}

void WorkPool::for_each(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  if (threads_.empty() || count == 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  Job job{&body, count};
  std::unique_lock lock(mutex_);
  jobs_.push_back(&job);
  work_.notify_all();
  while (run_one(job, lock)) {
  }
  // Every item is claimed; the ones other threads hold are running, so this wait ends.
  finished_.wait(lock, [&] { return job.finished == job.count; });
}

void WorkPool::for_each_until_failure(std::size_t count, const std::function<bool(std::size_t)>& body) {
  std::atomic<std::size_t> failed_at{count};
  for_each(count, [&](std::size_t i) {
    if (failed_at.load(std::memory_order_relaxed) < i || body(i)) return;
    std::size_t seen = failed_at.load(std::memory_order_relaxed);
    while (i < seen && !failed_at.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
    }
  });
}

}  // namespace zelto

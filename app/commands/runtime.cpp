#include "app/commands/runtime.hpp"

#include <exception>

#include "app/commands/answer.hpp"
#include "core/log.hpp"

namespace zelto::desk::commands {

std::size_t Runtime::default_resident_workers() {
  const unsigned n = std::thread::hardware_concurrency();
  return n < 2 ? 2 : n;
}

Runtime::Runtime(std::size_t resident, std::chrono::milliseconds linger)
    : resident_(resident == 0 ? 1 : resident), linger_(linger) {}

Runtime::~Runtime() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_.notify_all();
  // Workers leave once the queue is empty; each marks itself finished on the way out.
  work_.wait(lock, [this] { return alive_ == 0; });
  for (Worker& w : workers_) {
    if (w.thread.joinable()) w.thread.join();
  }
  workers_.clear();
}

void Runtime::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  join_finished();
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size()) {
    work_.notify_one();
    return;
  }
  // No free worker for this task: one more, so the task never waits behind a blocked one.
  auto self = workers_.insert(workers_.end(), Worker{});
  try {
    self->thread = std::thread([this, self] { run(self); });
  } catch (...) {
    // Nothing of this call is left behind: a queued task that no worker will take would never
    // run, and a worker counted that never started would keep the destructor waiting.
    workers_.erase(self);
    queue_.pop_back();
    throw;
  }
  ++alive_;
}

std::size_t Runtime::workers() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

void Runtime::join_finished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->finished) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void Runtime::run(std::list<Worker>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woken = work_.wait_for(lock, linger_, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woken && alive_ > resident_) break;
      continue;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      log::error(kTarget, "A task ended with an exception: {}", e.what());
    } catch (...) {
      log::error(kTarget, "A task ended with an exception");
    }
    task = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
  --alive_;
  self->finished = true;
  // Whoever joins this worker (the next spawn, or the destructor) finds it finished.
  work_.notify_all();
}

}  // namespace zelto::desk::commands

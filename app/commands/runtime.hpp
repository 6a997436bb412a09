#pragma once
// The worker pool on which every command runs.
//
// Command bodies block: on the model lock, the application-handle lock, a package's operation
// lock, the network, the folder dialog. A fixed pool could then hold every worker in a wait for
// a lock whose holder is still queued behind them. This pool never lets a task wait in the queue
// while no worker is free: when a task arrives and no idle worker is there to take it, a new
// worker starts. Workers beyond the resident ones retire after a while without work.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace zelto::desk::commands {

class Runtime {
 public:
  // `resident` workers live as long as the pool (at least one); others retire after `linger`
  // without work.
  explicit Runtime(std::size_t resident = default_resident_workers(),
                   std::chrono::milliseconds linger = std::chrono::seconds(30));
  // Runs every task already spawned to its end, then joins the workers.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the task on a worker and returns at once; never waits for a worker. A task that
  // throws is ended there (the dispatcher's tasks answer their call before that can happen).
  // When a worker is needed and cannot start, the thread's std::system_error is thrown and the
  // task is dropped unrun; the pool stays as it was.
  void spawn(std::function<void()> task);

  // Workers alive now, busy or idle.
  std::size_t workers() const;

  // The number of processors, at least 2.
  static std::size_t default_resident_workers();

 private:
  struct Worker {
    std::thread thread;
    bool finished = false;
  };
  void run(std::list<Worker>::iterator self);
  void join_finished();  // with mutex_ held

  const std::size_t resident_;
  const std::chrono::milliseconds linger_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::function<void()>> queue_;
  std::list<Worker> workers_;
  std::size_t alive_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace zelto::desk::commands

namespace zelto::desk {
using commands::Runtime;
}

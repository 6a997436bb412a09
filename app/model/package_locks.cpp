/*
 * Keeps one mutex per namespace in a registry map, created on first request and erased once no
 * holder or waiter remains. lock registers the caller, then waits outside the registry mutex, and
 * the Guard's destructor calls release. A thread-local count of held locks backs
 * require_none_held.
 */
#include "app/model/package_locks.hpp"

#include <cstdio>
#include <cstdlib>

namespace zelto::desk::model {
namespace {
thread_local int t_held = 0;
}

int PackageLocks::held_by_this_thread() { return t_held; }

void PackageLocks::require_none_held() {
  if (t_held == 0) return;
  std::fprintf(stderr, "lock order broken: the model lock was asked for while holding %d package lock(s)\n", t_held);
  std::abort();
}

PackageLocks::Guard PackageLocks::lock(const Namespace& ns, const LockObserver& observer) {
  Entry* entry = nullptr;
  {
    std::lock_guard registry(registry_mutex_);
    auto& slot = entries_[ns];
    if (!slot) slot = std::make_unique<Entry>();
    ++slot->users;
    entry = slot.get();
  }
  // The users count taken under the registry mutex keeps this entry in the map while the thread
  // waits without that mutex.
  if (!entry->mutex.try_lock()) {
    if (observer) observer(ns.to_string());
    entry->mutex.lock();
  }
  ++t_held;
  return Guard(this, ns);
}

void PackageLocks::release(const Namespace& ns) {
  std::lock_guard registry(registry_mutex_);
  auto it = entries_.find(ns);
  it->second->mutex.unlock();
  --t_held;
  if (--it->second->users == 0) entries_.erase(it);
}

PackageLocks::Guard::~Guard() {
  if (owner_) owner_->release(ns_);
}

}  // namespace zelto::desk::model

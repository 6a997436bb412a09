#pragma once
// One operation lock per package namespace.
//
// The flows of one package read its entry of data.json, run, and write the entry back. Two of them
// on one package must not overlap, or the later write drops what the earlier one recorded (a commit
// made during a push, an uninstall during a status run). Operations on different packages do not
// wait for each other.
//
// Lock order: the model lock before a package lock, never the reverse. A thread that holds a
// package lock never asks for the model lock (checked in every build), so the two cannot deadlock.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/namespace.hpp"

namespace zelto::desk::model {

// Told the name of a lock ("model", or a namespace as prefix/name) each time a caller finds it
// held and starts to wait for it. A seam for tests that force interleavings.
using LockObserver = std::function<void(const std::string& lock_name)>;

class PackageLocks {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(other.owner_), ns_(std::move(other.ns_)) { other.owner_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();

   private:
    friend class PackageLocks;
    Guard(PackageLocks* owner, Namespace ns) : owner_(owner), ns_(std::move(ns)) {}
    PackageLocks* owner_;
    Namespace ns_;
  };

  // Waits until no other operation holds the package's lock.
  Guard lock(const Namespace& ns, const LockObserver& observer);

  // Package locks the calling thread holds now.
  static int held_by_this_thread();
  // Ends the program, with "lock order" in its last words, when the calling thread holds a package
  // lock: it is about to wait for the model lock, which could deadlock. A fault in the program itself,
  // so it holds in release builds too.
  static void require_none_held();

 private:
  struct Entry {
    std::mutex mutex;
    std::size_t users = 0;  // holders and waiters; the entry goes when it drops to 0
  };
  void release(const Namespace& ns);

  std::mutex registry_mutex_;
  std::map<Namespace, std::unique_ptr<Entry>> entries_;
};

}  // namespace zelto::desk::model

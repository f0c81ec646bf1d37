#pragma once

// A boolean under its own lock with a condition variable on which waiters sleep until it changes. The
// lock can be poisoned as the host's other locks are; callers check `poisoned` after locking. A thread
// that waits on the flag for good also ends once it is `closed`, at the end of its host.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/host/host_lock_order.h"

namespace zvk {

struct FlagWithCondition {
  explicit FlagWithCondition(HostLock kind) : mutex(kind) {}

  HostMutex mutex;
  std::condition_variable_any changed;
  bool value = false;     // guarded by mutex
  bool poisoned = false;  // guarded by mutex
  bool closed = false;    // guarded by mutex

  // Sets the flag and wakes every waiter; nothing when the lock is poisoned.
  void raise() {
    std::lock_guard lock(mutex);
    if (poisoned) return;
    value = true;
    changed.notify_all();
  }

  // Waits until the flag is raised or `interval` has passed, and lowers it; false, at once or on waking,
  // once the lock is found poisoned or the flag closed.
  bool wait_and_lower(std::chrono::milliseconds interval) {
    std::unique_lock lock(mutex);
    if (poisoned || closed) return false;
    changed.wait_for(lock, interval, [&] { return value || poisoned || closed; });
    if (poisoned || closed) return false;
    value = false;
    return true;
  }

  // Tells the flag's waiting thread to end, and wakes it.
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    changed.notify_all();
  }

  void poison_for_test() {
    std::lock_guard lock(mutex);
    poisoned = true;
  }
};

}  // namespace zvk

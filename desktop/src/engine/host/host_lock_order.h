#pragma once

// The order of the host's locks, checked as they are taken: `running` before `control_sender`;
// `bundle_lock` or `last_session_token` before `process_slot`; no other two of them are ever held
// together. Each lock is one kind; a thread that takes a lock while it holds another that may not come
// before it aborts in builds with assertions, on the spot, so the order cannot drift from what it says
// here. Without assertions nothing is checked or counted.

#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <utility>

#include "support/poisonable.h"
#include "support/result.h"

namespace zvk {

enum class HostLock : std::uint8_t {
  Running,
  ControlSender,
  BundleLock,
  SessionToken,
  ProcessSlot,
  PendingRequests,
  IdentityCache,
  PowerMessage,
  SessionCheck,
  ManifestCheck,
};

namespace host_lock_order {

constexpr std::uint32_t bit(HostLock lock) {
  return std::uint32_t{1} << static_cast<unsigned>(lock);
}

// The locks that a thread may hold when it takes `lock`.
constexpr std::uint32_t may_come_before(HostLock lock) {
  switch (lock) {
    case HostLock::ControlSender:
      return bit(HostLock::Running);
    case HostLock::ProcessSlot:
      return bit(HostLock::BundleLock) | bit(HostLock::SessionToken);
    default:
      return 0;
  }
}

#ifndef NDEBUG
inline thread_local std::uint32_t held = 0;
#endif

inline void taking(HostLock lock) {
#ifndef NDEBUG
  assert((held & ~may_come_before(lock)) == 0 && "a lock of the engine host taken out of its order");
  held |= bit(lock);
#else
  (void)lock;
#endif
}

inline void released(HostLock lock) {
#ifndef NDEBUG
  held &= ~bit(lock);
#else
  (void)lock;
#endif
}

}  // namespace host_lock_order

// A mutex of the host that checks the order as it is taken (for the flags, whose waiters sleep on it).
class HostMutex {
 public:
  explicit HostMutex(HostLock kind) : kind_(kind) {}
  HostMutex(const HostMutex&) = delete;
  HostMutex& operator=(const HostMutex&) = delete;

  void lock() {
    host_lock_order::taking(kind_);
    mutex_.lock();
  }
  void unlock() {
    mutex_.unlock();
    host_lock_order::released(kind_);
  }

 private:
  const HostLock kind_;
  std::mutex mutex_;
};

// A Poisonable value of the host whose lock checks the order as it is taken; used as a Poisonable is.
template <typename T>
class HostPoisonable {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;
    T& operator*() const { return *inner_; }
    T* operator->() const { return &*inner_; }

   private:
    friend class HostPoisonable;
    Guard(HostLock kind, typename Poisonable<T>::Guard inner) : order_(kind), inner_(std::move(inner)) {}

    // Released after the lock, when the guard goes.
    struct Order {
      explicit Order(HostLock lock) : kind(lock), held(true) {}
      Order(Order&& other) noexcept : kind(other.kind), held(std::exchange(other.held, false)) {}
      Order& operator=(Order&& other) noexcept {
        if (this != &other) {
          if (held) host_lock_order::released(kind);
          kind = other.kind;
          held = std::exchange(other.held, false);
        }
        return *this;
      }
      ~Order() {
        if (held) host_lock_order::released(kind);
      }
      HostLock kind;
      bool held;
    } order_;
    typename Poisonable<T>::Guard inner_;
  };
  struct Locked {
    Guard guard;
    bool poisoned;
  };

  template <typename... Args>
  explicit HostPoisonable(HostLock kind, Args&&... args) : kind_(kind), inner_(std::forward<Args>(args)...) {}
  HostPoisonable(const HostPoisonable&) = delete;
  HostPoisonable& operator=(const HostPoisonable&) = delete;

  Result<Guard> lock_or(std::string_view unavailable) {
    Locked locked = lock();
    if (locked.poisoned) return Error(std::string(unavailable));
    return std::move(locked.guard);
  }
  Locked lock() {
    host_lock_order::taking(kind_);
    auto locked = inner_.lock();
    return Locked{Guard(kind_, std::move(locked.guard)), locked.poisoned};
  }
  bool is_poisoned() const { return inner_.is_poisoned(); }
  void poison_for_test() { inner_.poison_for_test(); }

 private:
  const HostLock kind_;
  Poisonable<T> inner_;
};

}  // namespace zvk

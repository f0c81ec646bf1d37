#pragma once

// A value behind its own mutex that remembers a failure in the middle of an update. When an exception
// unwinds through a held guard, the value may be half-changed; the value is then poisoned for good, and
// every later lock reports it, so that callers take their "lock is unavailable" path instead of working
// on a broken value.
//
//   Poisonable<DesktopSettings> settings{defaults};
//   ZVK_TRY_ASSIGN(auto guard, settings.lock_or("Desktop settings lock is unavailable"));
//   guard->close_to_tray = true;          // the lock is held until `guard` goes away
//
// `lock()` gives the guard together with the poisoned flag, for the few callers that go on with a
// poisoned value (or only want to skip a pass). Guards are move-only, must not outlive their
// Poisonable and are released on the thread that took them.

#include "support/result.h"

#include <atomic>
#include <mutex>
#include <string_view>
#include <utility>

namespace zvk {

template <typename T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        lock_ = std::move(other.lock_);
        exceptions_at_lock_ = other.exceptions_at_lock_;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}

    // A guard destroyed while more exceptions are in flight than when it was taken is being unwound
    // by an exception that escaped the code holding it.
    void release() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_.store(true);
      lock_.unlock();
      owner_ = nullptr;
    }

    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  // The guard, and whether the value was poisoned when it was taken. The lock is held either way.
  struct Locked {
    Guard guard;
    bool poisoned;
  };

  template <typename... Args>
  explicit Poisonable(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  // Waits for the lock. A poisoned value gives the caller's sentence and the lock is released again.
  Result<Guard> lock_or(std::string_view unavailable) {
    Guard guard(*this);
    if (poisoned_.load()) return Error(std::string(unavailable));
    return guard;
  }

  // Waits for the lock and hands it over even when the value is poisoned.
  Locked lock() {
    Guard guard(*this);
    bool poisoned = poisoned_.load();
    return Locked{std::move(guard), poisoned};
  }

  bool is_poisoned() const { return poisoned_.load(); }

  // Poisons the value as a failed update would, for tests of the "lock is unavailable" paths.
  void poison_for_test() {
    std::lock_guard<std::mutex> hold(mutex_);
    poisoned_.store(true);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace zvk

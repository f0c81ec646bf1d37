#pragma once

// A one-shot reply channel: the reader hands one outcome (a result value or an error text) to the
// thread that waits for it, which waits at most a given time.
//
// The hand-over is on every request's path, so it is one futex word rather than a mutex and a condition
// variable: the waiter sleeps on the word only after it has marked itself there, and the reader makes the
// wake-up call only when it finds that mark.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace zvk {

using ReplyOutcome = Result<nlohmann::json>;

class ReplySlot {
 public:
  ReplySlot() = default;
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  // Ignored once an outcome is there.
  void deliver(ReplyOutcome outcome) {
    if ((state_.fetch_or(kClaimed) & kClaimed) != 0) return;
    outcome_.emplace(std::move(outcome));
    if ((state_.fetch_or(kReady) & kWaiting) != 0) futex(FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr);
  }

  bool has_outcome() const { return (state_.load() & kReady) != 0; }

  // The outcome, or none when `timeout` passed first. One waiter only.
  std::optional<ReplyOutcome> wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::uint32_t state = state_.load();
      if ((state & kReady) != 0) return std::move(outcome_);
      if ((state & kWaiting) == 0) {
        if (!state_.compare_exchange_weak(state, state | kWaiting)) continue;
        state |= kWaiting;
      }
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec relative{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      // Returns at once when the word is no longer `state`; spurious wake-ups only loop.
      futex(FUTEX_WAIT_PRIVATE, state, &relative);
    }
  }

 private:
  static constexpr std::uint32_t kClaimed = 1;  // a deliverer is storing the outcome
  static constexpr std::uint32_t kReady = 2;    // the outcome is stored
  static constexpr std::uint32_t kWaiting = 4;  // the waiter sleeps, or is about to

  void futex(int op, std::uint32_t value, const timespec* timeout) {
    // The word is the atomic's own storage; its address is what both sides name.
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state_), op, value, timeout, nullptr, 0);
  }

  std::atomic<std::uint32_t> state_{0};
  std::optional<ReplyOutcome> outcome_;
};

}  // namespace zvk

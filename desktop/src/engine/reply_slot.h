#pragma once

// A one-shot reply channel: the reader hands one outcome (a result value or an error text) to the
// thread that waits for it, which waits at most a given time.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace zvk {

using ReplyOutcome = Result<nlohmann::json>;

class ReplySlot {
 public:
  // Ignored once an outcome is there.
  void deliver(ReplyOutcome outcome) {
    {
      std::lock_guard lock(mutex_);
      if (outcome_) return;
      outcome_.emplace(std::move(outcome));
    }
    // Woken after the lock is free, so the waiter does not wake only to wait for it.
    arrived_.notify_all();
  }

  // The outcome, or none when `timeout` passed first.
  std::optional<ReplyOutcome> wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [&] { return outcome_.has_value(); })) return std::nullopt;
    return std::move(outcome_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<ReplyOutcome> outcome_;
};

}  // namespace zvk

/*
 * Provides the process-wide clock, backed by the standard steady and system clocks, and a
 * ManualClock whose time moves only when code advances it or sleeps on it. ManualClock keeps a
 * monotonic instant, a Unix second count and the total time slept under one mutex, so any thread
 * may read or move it.
 */
#include "support/clock.h"

#include <thread>

namespace zvk {
namespace {

class SystemClock final : public Clock {
 public:
  MonotonicInstant now_monotonic() const override { return std::chrono::steady_clock::now(); }
  // A system time before the epoch is clamped to 0 rather than wrapping in the unsigned
  // conversion.
  std::uint64_t unix_seconds() const override {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
  }
  // Zero and negative durations return at once without sleeping.
  void sleep_for(std::chrono::nanoseconds duration) override {
    if (duration > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(duration);
  }
};

}  // namespace

// A function-local static: built once on the first call, with thread-safe initialization, and
// shared by every caller.
Clock& default_clock() {
  static SystemClock clock;
  return clock;
}

MonotonicInstant ManualClock::now_monotonic() const {
  std::lock_guard lock(mutex_);
  return mono_;
}

std::uint64_t ManualClock::unix_seconds() const {
  std::lock_guard lock(mutex_);
  return unix_;
}

// The lock is released before advance, because advance takes the same mutex itself.
void ManualClock::sleep_for(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  {
    std::lock_guard lock(mutex_);
    slept_ += duration;
  }
  advance(duration);
}

// sub_second_ holds the fraction not yet counted in unix_, so Unix time moves only in whole
// seconds. Advancing 600 ms twice leaves unix_ unchanged after the first call, then adds 1 and
// carries 200 ms.
void ManualClock::advance(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  std::lock_guard lock(mutex_);
  mono_ += duration;
  sub_second_ += duration;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(sub_second_);
  unix_ += static_cast<std::uint64_t>(whole.count());
  sub_second_ -= whole;
}

// Moves only the Unix count; the monotonic instant and the carried fraction are kept.
void ManualClock::set_unix_seconds(std::uint64_t seconds) {
  std::lock_guard lock(mutex_);
  unix_ = seconds;
}

std::chrono::nanoseconds ManualClock::slept() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

}  // namespace zvk

#pragma once

// Time as the client sees it, behind one interface so that tests drive it by hand and never sleep.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace zvk {

using MonotonicInstant = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonotonicInstant now_monotonic() const = 0;
  // Whole seconds since 1970-01-01 00:00:00 UTC; 0 for a system clock set before that.
  virtual std::uint64_t unix_seconds() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The real clocks, shared by the whole process. Safe to use from any thread.
Clock& default_clock();

// A clock for tests: it stands still until advanced, and sleeping advances it at once by the time
// asked for. Safe to use from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint64_t unix_seconds = 1'700'000'000) : unix_(unix_seconds) {}

  MonotonicInstant now_monotonic() const override;
  std::uint64_t unix_seconds() const override;
  void sleep_for(std::chrono::nanoseconds duration) override;

  // Moves both clocks forward (the wall clock by the whole seconds crossed).
  void advance(std::chrono::nanoseconds duration);
  // Sets the wall clock alone, as a user changing the system time would.
  void set_unix_seconds(std::uint64_t seconds);
  // The total time passed to sleep_for so far.
  std::chrono::nanoseconds slept() const;

 private:
  mutable std::mutex mutex_;
  MonotonicInstant mono_{std::chrono::hours(1)};
  std::uint64_t unix_;
  std::chrono::nanoseconds sub_second_{0};
  std::chrono::nanoseconds slept_{0};
};

}  // namespace zvk

#pragma once

// A time source whose clock moves only when a test advances it: sleeps of tasks and of plain threads
// complete when their deadline is reached, never by waiting for real time.

#include <condition_variable>
#include <map>
#include <mutex>

#include "shell/time_source.h"

namespace zvk::shell::headless {

class ManualTime : public TimeSource {
 public:
  Clock::time_point now() const override;
  void schedule(Clock::duration delay, std::function<void()> wake) override;
  void sleep_for(Clock::duration delay) override;
  // Drops the pending wakes, and every wake scheduled from then on (destroyed, never called).
  void cancel_all() override;

  // Moves the clock forward and runs every wake that is due, in deadline order (on the calling thread).
  void advance(Clock::duration step);
  // The number of sleeps waiting (tasks and threads), so a test can wait until a task has gone to sleep.
  std::size_t waiting() const;
  // Blocks until at least `count` sleeps are waiting (event-driven); false when that did not happen
  // within `bound` of real time (a test failure, not a timing).
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Clock::time_point now_{};
  std::multimap<Clock::time_point, std::function<void()>> wakes_;
  std::size_t sleeping_threads_ = 0;
  bool cancelled_ = false;
};

}  // namespace zvk::shell::headless

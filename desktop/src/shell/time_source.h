#pragma once

// The runtime's clock and sleep, injectable so that tests never wait for real time. The real source is
// the steady clock with Asio timers; tests use a manual source (shell/headless/manual_time.h) whose time
// moves only when the test advances it.

#include <chrono>
#include <functional>

namespace zvk::shell {

class TimeSource {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~TimeSource() = default;
  virtual Clock::time_point now() const = 0;
  // Calls `wake` once, on any thread, when `delay` has passed.
  virtual void schedule(Clock::duration delay, std::function<void()> wake) = 0;
  // Blocks the calling thread until `delay` has passed.
  virtual void sleep_for(Clock::duration delay) = 0;
  // Drops every pending wake without calling it, and every wake scheduled after it (the runtime calls
  // this when it shuts down, once its pools have stopped).
  virtual void cancel_all() = 0;
};

}  // namespace zvk::shell

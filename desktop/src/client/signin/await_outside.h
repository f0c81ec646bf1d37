#pragma once

// Waiting, from a task of the runtime, for work that completes outside the runtime (a thread of its
// own, the main loop), without holding a worker of the runtime while it runs.

#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "shell/app.h"
#include "shell/asio.h"
#include "shell/runtime.h"

namespace zvk {

namespace detail {

// The hand-over between the outside completion and the waiting task. The timer lives in the task's
// frame, so that a runtime that shuts down while the task waits destroys the task with its pool. The
// wake-up job cancels the timer under the mutex, and the frame takes the timer away under the same mutex
// before it may end, so a cancel never runs on a timer that has gone.
template <typename T>
struct OutsideWait {
  std::mutex mutex;
  std::optional<T> value;
  asio::steady_timer* timer = nullptr;
};

template <typename T>
class TimerRegistration {
 public:
  TimerRegistration(std::shared_ptr<OutsideWait<T>> wait, asio::steady_timer& timer)
      : wait_(std::move(wait)) {
    std::lock_guard lock(wait_->mutex);
    wait_->timer = &timer;
  }
  ~TimerRegistration() {
    std::lock_guard lock(wait_->mutex);
    wait_->timer = nullptr;
  }
  TimerRegistration(const TimerRegistration&) = delete;
  TimerRegistration& operator=(const TimerRegistration&) = delete;

 private:
  std::shared_ptr<OutsideWait<T>> wait_;
};

}  // namespace detail

// Calls `start(deliver)` once the wait is in place; `deliver(T)` may then be called once, from any
// thread, and resumes the task with the value. Until then the task holds no worker.
template <typename T, typename Start>
asio::awaitable<T> await_outside(shell::App app, Start start) {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  auto wait = std::make_shared<detail::OutsideWait<T>>();
  std::optional<T> result;
  {
    detail::TimerRegistration<T> registration(wait, timer);  // ends before the timer does
    std::error_code woken;
    auto token = asio::redirect_error(asio::use_awaitable, woken);
    // The named-awaitable rule (shell/runtime.h).
    auto initiation = [&](auto handler) {
      timer.async_wait(std::move(handler));
      // Only now, so that the wake-up cannot come before the wait.
      start([app, wait](T value) {
        {
          std::lock_guard lock(wait->mutex);
          wait->value.emplace(std::move(value));
        }
        app.runtime().spawn([wait]() {
          std::lock_guard lock(wait->mutex);
          if (wait->timer) wait->timer->cancel();
        });
      });
    };
    co_await asio::async_initiate<decltype(token), void(std::error_code)>(initiation, token);
    std::lock_guard lock(wait->mutex);
    result = std::move(wait->value);
  }
  co_return std::move(*result);
}

}  // namespace zvk

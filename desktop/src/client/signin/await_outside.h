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

// The hand-over between the outside completion and the waiting task. The timer lives in the task's frame
// and is touched only on the runtime: by the task before it suspends, and by the wake-up job, which the
// runtime drops unrun once it has shut down (the task's frame then ends with the runtime's pool, as any
// other suspended task does).
template <typename T>
struct OutsideWait {
  std::mutex mutex;
  std::optional<T> value;
  asio::steady_timer* timer = nullptr;
};

}  // namespace detail

// Calls `start(deliver)` once the wait is in place; `deliver(T)` may then be called once, from any
// thread, and resumes the task with the value. Until then the task holds no worker.
template <typename T, typename Start>
asio::awaitable<T> await_outside(shell::App app, Start start) {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  auto wait = std::make_shared<detail::OutsideWait<T>>();
  wait->timer = &timer;
  std::error_code woken;
  auto token = asio::redirect_error(asio::use_awaitable, woken);
  // Named rather than temporaries of the co_await expression, which this compiler mishandles.
  auto initiation = [&](auto handler) {
    timer.async_wait(std::move(handler));
    // Only now, so that the wake-up cannot come before the wait.
    start([app, wait](T value) {
      {
        std::lock_guard lock(wait->mutex);
        wait->value.emplace(std::move(value));
      }
      app.runtime().spawn([wait]() { wait->timer->cancel(); });
    });
  };
  co_await asio::async_initiate<decltype(token), void(std::error_code)>(initiation, token);
  std::lock_guard lock(wait->mutex);
  co_return std::move(*wait->value);
}

}  // namespace zvk

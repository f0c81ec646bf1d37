#pragma once

// The asynchronous runtime: an async task pool and a separate blocking pool (Asio thread pools, C++20
// coroutines), lanes, detached tasks, awaiting a blocking job, timers, and the road to the main thread.
//
// The blocking pool is shared: any job can hold its threads, for as long as that job's own bound. Work
// that must not queue behind other work (the watch on the crash supervisor, the page's engine calls)
// runs on a lane: threads of its own, which only the jobs of that lane reach, and a bounded queue, so
// that a lane that is full refuses a job at once instead of growing.
//
// Threads:
// - spawn / spawn_blocking / run_on_lane / post_to_main / post_to_main_after / run_or_post_to_main /
//   run_on_main / sleep_for / await_outside: any thread.
// - run_or_post_to_main runs inline when called on the main thread and posts elsewhere; nobody waits.
// - run_on_main runs inline when called on the main thread; elsewhere it posts and waits at most
//   `bound` (kMainWaitBound by default) and gives an error when the main thread did not answer in time
//   (the job may still run later: it must own what it touches).
// - block_on: a plain thread only (never a runtime thread, never the main thread): it waits for the
//   task to finish.
// - A panic (an exception) escaping a detached task or job ends that task only; it is reported with
//   report_fatal.
//
// The named-awaitable rule, a workaround for GCC 12 (Debian 12's compiler): every awaitable is made in a
// statement of its own, held in a named local, and only then awaited (`auto task = f(); co_await
// std::move(task);`, never `co_await f(args...)`). This compiler destroys the temporaries of a co_await
// expression (the awaitable and what its arguments hold) while the awaited work still runs. The rule can
// go once the project builds with a compiler that keeps them alive until the await resumes;
// scripts/check-named-awaits (a test of the style label) fails on any other form.

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "shell/asio.h"
#include "shell/fatal.h"
#include "shell/main_thread.h"
#include "shell/time_source.h"
#include "support/result.h"

namespace zvk::shell {

inline constexpr std::chrono::milliseconds kMainWaitBound{5000};

inline constexpr std::string_view kMainGoneText = "The main thread is no longer running";
// "The main thread did not answer within <n> ms"
std::string main_timeout_text(std::chrono::milliseconds bound);

namespace detail {
template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};
// run_on_main's result: R becomes Result<R>; a Result stays itself; void becomes Status.
template <typename R>
using MainResult = std::conditional_t<IsResult<R>::value, R, Result<R>>;

// await_outside's hand-over between the outside completion and the waiting task. The timer lives in the
// task's frame, so that a runtime that shuts down while the task waits destroys the task with its pool.
// The wake-up job cancels the timer under the mutex, and the frame takes the timer away under the same
// mutex before it may end, so a cancel never runs on a timer that has gone.
template <typename T>
struct OutsideWait {
  std::mutex mutex;
  std::optional<T> value;
  asio::steady_timer* timer = nullptr;
};

template <typename T>
class OutsideTimerRegistration {
 public:
  OutsideTimerRegistration(std::shared_ptr<OutsideWait<T>> wait, asio::steady_timer& timer)
      : wait_(std::move(wait)) {
    std::lock_guard lock(wait_->mutex);
    wait_->timer = &timer;
  }
  ~OutsideTimerRegistration() {
    std::lock_guard lock(wait_->mutex);
    wait_->timer = nullptr;
  }
  OutsideTimerRegistration(const OutsideTimerRegistration&) = delete;
  OutsideTimerRegistration& operator=(const OutsideTimerRegistration&) = delete;

 private:
  std::shared_ptr<OutsideWait<T>> wait_;
};
}  // namespace detail

// A lane as its users name it: `threads` threads of its own, and room for `queued` jobs beyond those that
// run. The first use of a name makes the lane; later uses get the same lane.
struct LaneSpec {
  std::string_view name;
  std::size_t threads = 1;
  std::size_t queued = 0;
};

class Runtime {
 public:
  using Clock = TimeSource::Clock;
  struct Options {
    std::size_t async_threads = 4;
    std::size_t blocking_threads = 8;
    std::shared_ptr<TimeSource> time;  // none: the steady clock and Asio timers
    // How long shutdown waits for the jobs that still run; those that outlast it are left to end
    // with the process. Every job bounds its own time, so this only catches a job that does not.
    std::chrono::milliseconds drain_bound{10000};
  };

  Runtime(MainThread& main, Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Valid until shutdown.
  asio::thread_pool::executor_type executor() { return async_pool_->get_executor(); }
  asio::thread_pool::executor_type blocking_executor() { return blocking_pool_->get_executor(); }

  // A detached task on the async pool; nobody waits for it. Make the task with a coroutine function whose
  // parameters are values (they live in its frame); a capturing lambda called in place leaves its
  // captures dangling once the lambda object is gone.
  void spawn(asio::awaitable<void> task);
  // A detached plain job on the async pool. After shutdown, jobs are dropped.
  template <typename F>
  requires std::is_invocable_v<F&>
  void spawn(F job) {
    std::shared_lock lock(pools_mutex_);
    if (async_pool_) asio::post(*async_pool_, guarded(std::move(job)));
  }
  // A detached job on the blocking pool.
  template <typename F>
  void spawn_blocking(F job) {
    std::shared_lock lock(pools_mutex_);
    if (blocking_pool_) asio::post(*blocking_pool_, guarded(std::move(job)));
  }

  // Runs `job` on the blocking pool and resumes the awaiting task with its result, which must be
  // default-constructible (the pool's completion makes an empty one when the job throws). A task that
  // was already running when shutdown began gets the empty result at once, and the job never runs.
  template <typename F>
  asio::awaitable<std::invoke_result_t<F&>> run_blocking(F job) {
    using R = std::invoke_result_t<F&>;
    std::optional<asio::thread_pool::executor_type> blocking;
    {
      std::shared_lock lock(pools_mutex_);
      if (blocking_pool_) blocking = blocking_pool_->get_executor();
    }
    if (!blocking) co_return R{};
    // The named-awaitable rule (see the top of this file).
    auto body = [job = std::move(job)]() mutable -> asio::awaitable<R> { co_return job(); };
    auto spawned = asio::co_spawn(*blocking, std::move(body), asio::use_awaitable);
    co_return co_await std::move(spawned);
  }

  // Runs `job` on the lane `spec` names and resumes the awaiting task with its result. None at once,
  // without running the job, when the lane has no room (every thread busy and its queue full) or the
  // runtime has shut down. A job still queued at shutdown is dropped, and so is the task that awaits it,
  // as with the blocking pool. An exception of the job reaches the awaiting task.
  template <typename F>
  asio::awaitable<std::optional<std::invoke_result_t<F&>>> run_on_lane(const LaneSpec& spec, F job) {
    using R = std::invoke_result_t<F&>;
    std::optional<LaneTicket> ticket = admit(spec);
    if (!ticket) co_return std::nullopt;
    auto executor = ticket->executor;
    // The ticket goes with the job, run or dropped: its room in the lane is given back either way, and
    // before the awaiting task resumes when the job ends.
    auto body = [job = std::move(job),
                 ticket = std::move(*ticket)]() mutable -> asio::awaitable<std::optional<R>> {
      std::optional<R> result(job());
      ticket.give_back();
      co_return result;
    };
    // The named-awaitable rule (see the top of this file).
    auto spawned = asio::co_spawn(executor, std::move(body), asio::use_awaitable);
    co_return co_await std::move(spawned);
  }

  // Timers: the awaitable sleep of a task, and the blocking sleep of a plain thread.
  asio::awaitable<void> sleep_for(Clock::duration delay);
  void sleep_blocking(Clock::duration delay);
  Clock::time_point now() const;

  // Runs a task to its end from a plain thread and gives its result.
  template <typename T>
  T block_on(asio::awaitable<T> task) {
    return asio::co_spawn(executor(), std::move(task), asio::use_future).get();
  }

  bool on_main_thread() const { return main_.is_main_thread(); }
  void post_to_main(std::function<void()> job) { main_.post(std::move(job)); }
  // Runs `job` now when on the main thread, else posts it there (any thread).
  template <typename F>
  requires std::is_invocable_v<F&>
  void run_or_post_to_main(F job) {
    if (on_main_thread()) {
      job();
    } else {
      post_to_main(std::move(job));
    }
  }
  // Posts `job` to the main thread once `delay` has passed on the runtime's clock (any thread). After
  // shutdown, or when the loop has ended by then, the job is dropped.
  void post_to_main_after(Clock::duration delay, std::function<void()> job);

  template <typename F>
  detail::MainResult<std::invoke_result_t<F&>> run_on_main(F job,
                                                           std::chrono::milliseconds bound = kMainWaitBound) {
    using R = std::invoke_result_t<F&>;
    using Out = detail::MainResult<R>;
    if (on_main_thread()) {
      if constexpr (std::is_void_v<R>) {
        job();
        return Out();
      } else {
        return Out(job());
      }
    }
    auto promise = std::make_shared<std::promise<Out>>();
    auto future = promise->get_future();
    main_.post([promise, job = std::move(job)]() mutable {
      if constexpr (std::is_void_v<R>) {
        job();
        promise->set_value(Out());
      } else {
        promise->set_value(Out(job()));
      }
    });
    if (future.wait_for(bound) != std::future_status::ready) return Error(main_timeout_text(bound));
    try {
      return future.get();
    } catch (const std::future_error&) {
      return Error(std::string(kMainGoneText));  // the loop ended and dropped the job
    }
  }

  // Stops both pools and every lane: queued work and pending timers are dropped (destroyed, which
  // releases the application handles they hold), and the jobs that run are waited for at most the drain
  // bound.
  // False when some still ran then: they are left running, and the pools (with what they hold) go
  // only when those jobs have ended. Main thread, once the loop has ended.
  bool shutdown();

 private:
  struct Lane {
    std::size_t room = 0;  // threads and queue
    std::atomic<std::size_t> admitted{0};
    std::shared_ptr<asio::thread_pool> pool;  // none once shut down; guarded by pools_mutex_
  };
  // A job's place in its lane, given back when the ticket goes (moved-from tickets give nothing back).
  struct LaneTicket {
    LaneTicket(std::shared_ptr<Lane> lane, asio::thread_pool::executor_type executor)
        : lane(std::move(lane)), executor(std::move(executor)) {}
    LaneTicket(LaneTicket&& other) noexcept : lane(std::move(other.lane)), executor(other.executor) {}
    LaneTicket& operator=(LaneTicket&&) = delete;
    ~LaneTicket() { give_back(); }
    void give_back() {
      if (lane) lane->admitted.fetch_sub(1);
      lane.reset();
    }
    std::shared_ptr<Lane> lane;
    asio::thread_pool::executor_type executor;
  };
  // A place in the lane `spec` names (made now when it is new), or none when it is full or shut down.
  std::optional<LaneTicket> admit(const LaneSpec& spec);

  template <typename F>
  static auto guarded(F job) {
    return [job = std::move(job)]() mutable {
      try {
        job();
      } catch (...) {
        report_fatal(describe_exception(std::current_exception()));
      }
    };
  }

  MainThread& main_;
  std::shared_ptr<TimeSource> time_;
  const std::chrono::milliseconds drain_bound_;
  std::shared_mutex pools_mutex_;
  // Shared only with the thread that waits for them at shutdown.
  std::shared_ptr<asio::thread_pool> async_pool_;
  std::shared_ptr<asio::thread_pool> blocking_pool_;
  std::mutex lanes_mutex_;  // taken after pools_mutex_ when both are held
  std::map<std::string, std::shared_ptr<Lane>, std::less<>> lanes_;
};

// What keeps a runtime alive and reaches it: the application handle.
template <typename Owner>
concept RuntimeOwner = std::copy_constructible<Owner> && requires(const Owner& owner) {
  { owner.runtime() } -> std::same_as<Runtime&>;
};

// The one way for a task to await work that completes outside the runtime (a thread of its own, the main
// loop) without holding a worker of the runtime while it runs. Calls `start(deliver)` once the wait is in
// place; `deliver(T)` may then be called once, from any thread (inside `start` too), and resumes the task
// with the value on a worker of `owner`'s runtime; `deliver` holds `owner`, which keeps the runtime alive.
// A runtime that shuts down before the value arrives drops the task, and a later `deliver` does nothing.
template <typename T, RuntimeOwner Owner, typename Start>
asio::awaitable<T> await_outside(Owner owner, Start start) {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  auto wait = std::make_shared<detail::OutsideWait<T>>();
  std::optional<T> result;
  {
    detail::OutsideTimerRegistration<T> registration(wait, timer);  // ends before the timer does
    std::error_code woken;
    auto token = asio::redirect_error(asio::use_awaitable, woken);
    auto initiation = [&](auto handler) {
      timer.async_wait(std::move(handler));
      // Only now, so that the wake-up cannot come before the wait.
      start([owner, wait](T value) {
        {
          std::lock_guard lock(wait->mutex);
          wait->value.emplace(std::move(value));
        }
        owner.runtime().spawn([wait]() {
          std::lock_guard lock(wait->mutex);
          if (wait->timer) wait->timer->cancel();
        });
      });
    };
    // The named-awaitable rule (see the top of this file).
    auto woken_up = asio::async_initiate<decltype(token), void(std::error_code)>(initiation, token);
    co_await std::move(woken_up);
    std::lock_guard lock(wait->mutex);
    result = std::move(wait->value);
  }
  co_return std::move(*result);
}

}  // namespace zvk::shell

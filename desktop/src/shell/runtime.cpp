#include "shell/runtime.h"
#include "support/console.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zvk::shell {

std::string main_timeout_text(std::chrono::milliseconds bound) {
  return "The main thread did not answer within " + std::to_string(bound.count()) + " ms";
}

Runtime::Runtime(MainThread& main, Options options)
    : main_(main), time_(std::move(options.time)), drain_bound_(options.drain_bound) {
  async_pool_ = std::make_shared<asio::thread_pool>(options.async_threads == 0 ? 1 : options.async_threads);
  blocking_pool_ =
      std::make_shared<asio::thread_pool>(options.blocking_threads == 0 ? 1 : options.blocking_threads);
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::spawn(asio::awaitable<void> task) {
  std::shared_lock lock(pools_mutex_);
  if (!async_pool_) return;
  asio::co_spawn(*async_pool_, std::move(task), [](std::exception_ptr error) {
    if (error) report_fatal(describe_exception(error));
  });
}

asio::awaitable<void> Runtime::sleep_for(Clock::duration delay) {
  if (!time_) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    auto woken = timer.async_wait(asio::use_awaitable);
    co_await std::move(woken);
    co_return;
  }
  auto woken = asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this, delay](auto handler) {
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        time_->schedule(delay, [held]() {
          auto executor = asio::get_associated_executor(*held);
          asio::post(executor, std::move(*held));
        });
      },
      asio::use_awaitable);
  co_await std::move(woken);
}

void Runtime::sleep_blocking(Clock::duration delay) {
  if (time_) {
    time_->sleep_for(delay);
  } else {
    std::this_thread::sleep_for(delay);
  }
}

void Runtime::post_to_main_after(Clock::duration delay, std::function<void()> job) {
  if (time_) {
    time_->schedule(delay, [this, job = std::move(job)]() mutable { main_.post(std::move(job)); });
    return;
  }
  std::shared_lock lock(pools_mutex_);
  if (!async_pool_) return;
  auto timer = std::make_shared<asio::steady_timer>(*async_pool_, delay);
  timer->async_wait([this, timer, job = std::move(job)](const std::error_code& error) mutable {
    if (!error) main_.post(std::move(job));
  });
}

std::optional<Runtime::LaneTicket> Runtime::admit(const LaneSpec& spec) {
  std::shared_lock pools(pools_mutex_);
  if (!async_pool_) return std::nullopt;
  std::shared_ptr<Lane> lane;
  {
    std::lock_guard lock(lanes_mutex_);
    auto found = lanes_.find(spec.name);
    if (found == lanes_.end()) {
      auto made = std::make_shared<Lane>();
      made->room = std::max<std::size_t>(spec.threads, 1) + spec.queued;
      try {
        made->pool = std::make_shared<asio::thread_pool>(std::max<std::size_t>(spec.threads, 1));
      } catch (const std::system_error&) {
        return std::nullopt;  // no threads to spare: refused now, tried again at the next job
      }
      found = lanes_.emplace(std::string(spec.name), std::move(made)).first;
    }
    lane = found->second;
  }
  if (lane->admitted.fetch_add(1) >= lane->room) {
    lane->admitted.fetch_sub(1);
    return std::nullopt;
  }
  return LaneTicket(lane, lane->pool->get_executor());
}

Runtime::Clock::time_point Runtime::now() const {
  return time_ ? time_->now() : Clock::now();
}

bool Runtime::shutdown() {
  std::shared_ptr<asio::thread_pool> async_pool;
  std::shared_ptr<asio::thread_pool> blocking_pool;
  // The lanes' pools, with the blocking pool's place in the order of stopping, joining and destroying.
  std::vector<std::shared_ptr<asio::thread_pool>> lane_pools;
  {
    std::unique_lock lock(pools_mutex_);
    if (!async_pool_) return true;
    async_pool.swap(async_pool_);
    blocking_pool.swap(blocking_pool_);
    std::lock_guard lanes(lanes_mutex_);
    for (auto& [name, lane] : lanes_)
      lane_pools.push_back(std::move(lane->pool));
  }
  async_pool->stop();
  blocking_pool->stop();
  for (auto& pool : lane_pools)
    pool->stop();

  // The pools are joined on a thread of their own, so that the wait has a bound.
  struct Drain {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto drain = std::make_shared<Drain>();
  std::thread joiner;
  try {
    joiner = std::thread([async_pool, blocking_pool, lane_pools, drain, time = time_] {
      async_pool->join();
      blocking_pool->join();
      for (const auto& pool : lane_pools)
        pool->join();
      // Only once no task runs any more: a task resumed before the pools stopped may still have gone
      // to sleep, and its wake (which holds the task) must not outlive the runtime.
      if (time) time->cancel_all();
      std::lock_guard lock(drain->mutex);
      drain->done = true;
      drain->changed.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread to spare: the wait has no bound then.
    async_pool->join();
    blocking_pool->join();
    for (const auto& pool : lane_pools)
      pool->join();
    if (time_) time_->cancel_all();
    return true;
  }
  bool drained = false;
  {
    std::unique_lock lock(drain->mutex);
    drained = drain->changed.wait_for(lock, drain_bound_, [&] { return drain->done; });
  }
  if (!drained) {
    // The pools go with the joiner's last reference, once those jobs have ended.
    joiner.detach();
    write_stderr_line("ZVK Quorvel: background jobs still ran " + std::to_string(drain_bound_.count()) +
                      " ms after the exit began; the client ends without them.");
    return false;
  }
  joiner.join();
  // Destroying the pools destroys the work still queued, outside the lock: its destructors may post.
  // The blocking pool and the lanes go first: a queued job holds the task that awaits it, whose
  // destruction posts to the async pool, which must still be there.
  blocking_pool.reset();
  lane_pools.clear();
  async_pool.reset();
  return true;
}

}  // namespace zvk::shell

#include "shell/headless/manual_time.h"

#include <vector>

namespace zvk::shell::headless {

TimeSource::Clock::time_point ManualTime::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualTime::schedule(Clock::duration delay, std::function<void()> wake) {
  {
    std::unique_lock lock(mutex_);
    if (cancelled_) {
      // The runtime has shut down: a wake kept now would hold its task (and what the task holds) for
      // as long as this clock lives. It is destroyed here, outside the lock, never called.
      lock.unlock();
      return;
    }
    if (delay > Clock::duration::zero()) {
      wakes_.emplace(now_ + delay, std::move(wake));
      changed_.notify_all();
      return;
    }
  }
  wake();
}

void ManualTime::sleep_for(Clock::duration delay) {
  std::unique_lock lock(mutex_);
  const auto deadline = now_ + delay;
  ++sleeping_threads_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ >= deadline; });
  --sleeping_threads_;
}

void ManualTime::cancel_all() {
  std::multimap<Clock::time_point, std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    dropped.swap(wakes_);
    changed_.notify_all();
  }
}

void ManualTime::advance(Clock::duration step) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += step;
    auto end = wakes_.upper_bound(now_);
    for (auto it = wakes_.begin(); it != end; ++it)
      due.push_back(std::move(it->second));
    wakes_.erase(wakes_.begin(), end);
    changed_.notify_all();
  }
  for (auto& wake : due)
    wake();
}

std::size_t ManualTime::waiting() const {
  std::lock_guard lock(mutex_);
  return wakes_.size() + sleeping_threads_;
}

bool ManualTime::wait_for_sleepers(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return wakes_.size() + sleeping_threads_ >= count; });
}

}  // namespace zvk::shell::headless

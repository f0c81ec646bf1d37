/*
 * Keeps every thread the host starts, each with a flag that its body sets on finishing and a
 * shared condition that wakes waiters. Starting a thread first reaps those already finished, joins
 * happen outside the list's lock, and the calling thread's own entry is never joined.
 */
#include "engine/host/host_threads.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace zvk {

HostThreads::~HostThreads() {
  std::list<Entry> left;
  {
    // The list is swapped out so the joins below run without holding `mutex_`.
    std::lock_guard lock(mutex_);
    left.swap(threads_);
  }
  join(left);
}

bool HostThreads::start(std::function<void()> body) {
  std::list<Entry> ended;
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    ended = take(true);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread thread([body = std::move(body), flag, ends = ends_] {
        body();
        {
          // The flag is stored under the condition's mutex, so a waiter in `join_all_until` cannot
          // check its predicate between the store and the notify and then sleep through it.
          std::lock_guard ended(ends->mutex);
          flag->store(true);
        }
        ends->changed.notify_all();
      });
      threads_.push_back(Entry{std::move(thread), std::move(flag)});
      started = true;
    } catch (const std::system_error&) {
      started = false;
    }
  }
  // Their bodies are done; joining only waits for the threads' own end.
  join(ended);
  return started;
}

void HostThreads::join_all() {
  // Repeats because a joined thread may have started others before it ended.
  for (;;) {
    std::list<Entry> all;
    {
      std::lock_guard lock(mutex_);
      all = take(false);
    }
    if (all.empty()) return;
    join(all);
  }
}

std::size_t HostThreads::join_all_until(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    {
      std::unique_lock ended(ends_->mutex);
      ends_->changed.wait_until(ended, deadline, [&] {
        std::lock_guard lock(mutex_);
        return running_others() == 0;
      });
    }
    std::list<Entry> done;
    std::size_t running = 0;
    {
      std::lock_guard lock(mutex_);
      done = take(true);
      running = running_others();
    }
    const bool joined_some = !done.empty();
    // Their bodies are done; joining only waits for the threads' own end.
    join(done);
    // Those joined may have started others on their way out: one more look.
    if (!joined_some && running == 0) return 0;
    // Gives the count of other threads still running at the deadline; 0 means every one was
    // joined.
    if (running > 0 && std::chrono::steady_clock::now() >= deadline) return running;
  }
}

std::size_t HostThreads::running_others() const {
  std::size_t running = 0;
  for (const auto& entry : threads_)
    if (entry.thread.get_id() != std::this_thread::get_id() && !entry.ended->load()) ++running;
  return running;
}

std::list<HostThreads::Entry> HostThreads::take(bool ended_only) {
  std::list<Entry> out;
  for (auto it = threads_.begin(); it != threads_.end();) {
    auto next = std::next(it);
    const bool self = it->thread.get_id() == std::this_thread::get_id();
    // The caller's own entry stays in the list, since a thread cannot join itself.
    if (!self && (!ended_only || it->ended->load())) out.splice(out.end(), threads_, it);
    it = next;
  }
  return out;
}

void HostThreads::join(std::list<Entry>& entries) {
  for (auto& entry : entries) {
    // Reached from the destructor run on this thread; detaching avoids a self-join.
    if (entry.thread.get_id() == std::this_thread::get_id()) {
      entry.thread.detach();
    } else if (entry.thread.joinable()) {
      entry.thread.join();
    }
  }
  entries.clear();
}

}  // namespace zvk

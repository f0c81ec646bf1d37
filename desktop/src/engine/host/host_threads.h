#pragma once

// The threads of one engine host, each owned here until it is joined: the supervisor, the session
// relay, the manifest checker, each engine's output reader and log pump, and the engine's requests.
// A thread that has ended is joined at the next start; join_all waits for the others, so that none of
// them runs past the host (and past the libraries it uses, whose clean-up at exit would race it).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace zvk {

class HostThreads {
 public:
  HostThreads() = default;
  HostThreads(const HostThreads&) = delete;
  HostThreads& operator=(const HostThreads&) = delete;
  // Joins what is left. The host may go with the last reference that one of its threads held: that
  // thread is at its very end and is let go, since no thread can join itself.
  ~HostThreads();

  // Starts `body` on a thread of its own; false when no thread can be made.
  bool start(std::function<void()> body);

  // Waits for every thread started so far and for those they start meanwhile. A host thread that
  // calls it does not wait for itself.
  void join_all();
  // The same, waiting no later than `deadline`: joins the threads that ended by then and gives the number
  // of those still running (none once every thread was joined).
  std::size_t join_all_until(std::chrono::steady_clock::time_point deadline);

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  // Woken at the end of each thread's body. Shared with the threads, since the last of them may take
  // the host, and with it this object, when it ends.
  struct Ends {
    std::mutex mutex;
    std::condition_variable changed;
  };
  // Takes the entries out, all of them or only those whose body ended. Under `mutex_`.
  std::list<Entry> take(bool ended_only);
  static void join(std::list<Entry>& entries);

  // How many threads, but the caller's own, are still in their body. Under `mutex_`.
  std::size_t running_others() const;

  const std::shared_ptr<Ends> ends_ = std::make_shared<Ends>();
  std::mutex mutex_;          // taken after ends_->mutex when both are held
  std::list<Entry> threads_;  // guarded by mutex_
};

}  // namespace zvk

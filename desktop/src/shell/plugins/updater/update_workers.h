#pragma once

// The threads the update work runs on. A check or an install waits on the update server, on child
// processes and on the engine's stop, each for up to its own bound; on a thread of its own it holds only
// that thread, never one of a pool that other commands wait for. The threads' transfers watch one flag;
// `finish` raises it and joins every thread, which each bound keeps short.
//
// Threads: start and cancel from any thread; finish and the destructor on a thread that is not one of
// these.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "support/result.h"

namespace zvk::shell {

inline constexpr std::string_view kTooManyUpdateTasksText = "Too many desktop update tasks are running";
inline constexpr std::string_view kUpdateTasksEndedText = "Desktop updates have ended with the application";

class UpdateWorkers {
 public:
  explicit UpdateWorkers(std::size_t limit);
  ~UpdateWorkers() { finish(); }
  UpdateWorkers(const UpdateWorkers&) = delete;
  UpdateWorkers& operator=(const UpdateWorkers&) = delete;

  // Runs `job` on a new thread; refused with kTooManyUpdateTasksText while `limit` of them run. An
  // exception that escapes `job` is reported as fatal and ends that job only.
  Status start(std::function<void()> job);
  // Raises the flag: transfers that watch it end within about a second, and later ones fail at once.
  void cancel() { cancelled_->store(true); }
  std::shared_ptr<const std::atomic<bool>> cancelled() const { return cancelled_; }
  // Cancels and joins every thread; later starts are refused.
  void finish();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  const std::size_t limit_;
  const std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex_;
  std::vector<Worker> workers_;
  bool finished_ = false;
};

}  // namespace zvk::shell

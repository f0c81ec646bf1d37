#include "shell/plugins/updater/update_workers.h"

#include <exception>
#include <utility>

#include "shell/fatal.h"

namespace zvk::shell {

UpdateWorkers::UpdateWorkers(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

void UpdateWorkers::finish() {
  cancel();
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    workers.swap(workers_);
  }
  for (Worker& worker : workers) {
    if (worker.thread.get_id() == std::this_thread::get_id()) {
      worker.thread.detach();  // the last owner let go on the worker itself: it ends on its own
    } else if (worker.thread.joinable()) {
      worker.thread.join();
    }
  }
}

Status UpdateWorkers::start(std::function<void()> job) {
  std::vector<Worker> finished;
  std::lock_guard lock(mutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      finished.push_back(std::move(*it));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  for (Worker& worker : finished)
    worker.thread.join();  // it has left its job: the join returns at once
  if (finished_) return Error(std::string(kUpdateTasksEndedText));
  if (workers_.size() >= limit_) return Error(std::string(kTooManyUpdateTasksText));
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([job = std::move(job), done]() mutable {
      try {
        job();
      } catch (...) {
        report_fatal(describe_exception(std::current_exception()));
      }
      job = nullptr;  // what the job holds goes before the thread counts as done
      done->store(true);
    });
    workers_.push_back(Worker{std::move(thread), std::move(done)});
  } catch (const std::exception& error) {
    return Error::caused("The desktop update task could not start", error.what());
  }
  return {};
}

}  // namespace zvk::shell

#pragma once

// The main thread runs the backend's event loop; every window, web-view, tray and menu primitive of a
// backend is called there only. The backend implements this interface; the shell uses it to post work.

#include <functional>

namespace zvk::shell {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Any thread. Runs `job` on the main thread, in posting order. After the event loop has ended the job
  // is dropped (destroyed without running).
  virtual void post(std::function<void()> job) = 0;
  // Any thread. True on the thread that runs (or will run) the event loop.
  virtual bool is_main_thread() const = 0;
};

}  // namespace zvk::shell

#pragma once

// What the engine host needs of the desktop shell and the client, and nothing more: the local data
// folder, the executable's path, the registered host, the cookies that the main window's web view
// holds, and the client's services for the engine's requests. The client gives the shell-backed form
// (make_app_engine_shell, with the services it creates the host with); the unit tests give a fake.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/engine_desktop_services.h"
#include "shell/window.h"
#include "support/result.h"

namespace zvk {

class EngineHost;

class EngineShell {
 public:
  virtual ~EngineShell() = default;

  // The application's folder under the user's local data folder, or the shell's error text.
  virtual Result<std::filesystem::path> local_data_dir() const = 0;
  // The running executable's path, or the system's error text.
  virtual Result<std::filesystem::path> current_exe() const = 0;
  // The host registered as managed state, nullptr while none is.
  virtual std::shared_ptr<EngineHost> registered_engine_host() const = 0;
  // The cookies for `url` in window "main"'s web view. From any thread but the main one; waits at
  // most `bound`.
  virtual Result<std::vector<shell::Cookie>> main_window_cookies(const std::string& url,
                                                                 std::chrono::milliseconds bound) const = 0;
  // True on the thread that runs the event loop, where nothing may wait on the engine.
  virtual bool on_main_thread() const = 0;
  // The client's settings and update services bound for one engine request, or the fatal text of the
  // client's failing lookup, with which the request's thread ends.
  virtual Result<std::unique_ptr<EngineDesktopServices>> desktop_services() const = 0;
};

}  // namespace zvk

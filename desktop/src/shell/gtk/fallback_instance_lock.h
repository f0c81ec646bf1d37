#pragma once

// Single instance without a session bus. GApplication silently makes every process primary when no bus
// can be reached; this covers that case with a lock file and a unix socket in the user's runtime folder
// ($XDG_RUNTIME_DIR, else GLib's fallback). The primary holds an flock on "<id>.lock" and listens on
// "<id>.sock"; a second process finds the lock taken, sends its arguments and working folder over the
// socket and exits with the status the primary answers.

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/gtk/gobject_ptr.h"
#include "support/fd.h"
#include "support/result.h"

namespace zvk::shell::gtk {

class FallbackInstanceLock {
 public:
  // Main thread: a second instance's arguments (argument 0 included) and working folder.
  using Handler = std::function<void(std::vector<std::string> arguments, std::string working_folder)>;

  // Primary: the lock (listening on the main loop from now on). Secondary: the exit status the primary
  // answered after taking the arguments.
  static Result<std::variant<std::unique_ptr<FallbackInstanceLock>, int>> acquire(
      const std::string& identifier, const std::vector<std::string>& arguments, Handler handler);

  FallbackInstanceLock(const FallbackInstanceLock&) = delete;
  FallbackInstanceLock& operator=(const FallbackInstanceLock&) = delete;
  ~FallbackInstanceLock();

  // Stops listening, removes the socket and drops the lock (before a restart starts the next process).
  void release();

 private:
  FallbackInstanceLock(Fd lock_fd, Fd listen_fd, std::string socket_path, Handler handler);
  static gboolean on_connection(gint fd, GIOCondition condition, gpointer self);
  void serve_one();

  Fd lock_fd_;
  Fd listen_fd_;
  std::string socket_path_;
  Handler handler_;
  SourceId watch_;
};

// The messages on the socket: a count, then each text as length + bytes (little-endian u32).
std::string encode_instance_message(const std::vector<std::string>& texts);
Result<std::vector<std::string>> decode_instance_message(const std::string& bytes);

}  // namespace zvk::shell::gtk

#pragma once

// SIGTERM, SIGINT and SIGHUP (a kill, a Ctrl-C, the end of the session) reach the main loop as GLib
// unix signal sources instead of ending the process on the spot, so that the application can end as a
// quit does. Main thread only; the sources are removed when the object goes away.

#include <functional>
#include <memory>

namespace zvk::shell::gtk {

class TerminationSignals {
 public:
  // `on_signal` runs on the main loop with the signal's number, once per delivery.
  static std::unique_ptr<TerminationSignals> install(std::function<void(int signal)> on_signal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  struct Source;
  TerminationSignals() = default;
  std::function<void(int)> on_signal_;
  std::unique_ptr<Source[]> sources_;
};

}  // namespace zvk::shell::gtk

#pragma once

#include <functional>
#include <optional>

namespace zvk::shell {

class App;

// The restart code: an exit request with it ends the loop and the executable starts again with the
// same arguments (desktop_main does the exec; the shell reports RunOutcome::restart).
inline constexpr int kRestartExitCode = 2147483647;

// Run events, on the main thread, to the plug-ins first (in registration order), then to the
// application's run-event handler.
enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  std::optional<int> exit_code;  // ExitRequested: the code asked for (none: the last window closed)
                                 // Exit: the code the process ends with
  // ExitRequested without a code: a handler sets this to keep the loop running. An exit with a code
  // (exit(), restart()) cannot be prevented.
  bool prevent_exit = false;
};
using RunEventHandler = std::function<void(App, RunEvent&)>;

struct RunOutcome {
  int exit_code = 0;
  bool restart = false;  // start the executable again with the same arguments
};

}  // namespace zvk::shell

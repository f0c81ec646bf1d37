#pragma once

// The run-event handler given to the shell's event loop (main thread). The shell hands each run event
// to its plug-ins first, so the window-state plug-in has saved its file before this runs.

#include "shell/app.h"
#include "shell/run_event.h"

namespace zvk {

void handle_run_event(shell::App app, shell::RunEvent& event);

}  // namespace zvk

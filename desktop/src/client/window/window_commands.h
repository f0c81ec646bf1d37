#pragma once

// The command bodies of the window commands: each runs the operation and answers "null".

#include <string>

#include "shell/command.h"
#include "support/result.h"

namespace zvk {

Result<std::string> run_desktop_window_open(shell::CommandCall& call);          // app
Result<std::string> run_desktop_window_hide_to_tray(shell::CommandCall& call);  // app
Result<std::string> run_desktop_window_quit(shell::CommandCall& call);          // app

}  // namespace zvk

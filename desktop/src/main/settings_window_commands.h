#pragma once

// The bodies of the command-table rows for the settings, window and route commands: each reads its
// arguments in the table's order, runs the operation and gives the answer as compact JSON text ("null"
// for none) or the sentence the page's call is rejected with.

#include <string>

#include "shell/command.h"
#include "support/result.h"

namespace zvk {

Result<std::string> run_desktop_settings_get(shell::CommandCall& call);         // state
Result<std::string> run_desktop_settings_set(shell::CommandCall& call);         // app, state, patch
Result<std::string> run_desktop_window_open(shell::CommandCall& call);          // app
Result<std::string> run_desktop_window_hide_to_tray(shell::CommandCall& call);  // app
Result<std::string> run_desktop_window_quit(shell::CommandCall& call);          // app
Result<std::string> run_desktop_navigation_update(shell::CommandCall& call);    // app, state, update

}  // namespace zvk

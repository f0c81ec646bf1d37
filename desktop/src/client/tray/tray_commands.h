#pragma once

// The command bodies of the tray commands: each reads its arguments in the table's order, runs the
// operation and gives the answer as compact JSON text ("null" for none) or the sentence the page's call
// is rejected with.

#include <string>

#include "shell/command.h"
#include "support/result.h"

namespace zvk {

Result<std::string> run_desktop_tray_menu_state(shell::CommandCall& call);   // state
Result<std::string> run_desktop_tray_menu_toggle(shell::CommandCall& call);  // app, state, toggle
Result<std::string> run_desktop_tray_set_tooltip(shell::CommandCall& call);  // app, text

}  // namespace zvk

#pragma once

// The command bodies of the page's own commands (bootstrap and info, the route report): each reads its
// arguments in the table's order, runs the operation and gives the answer as compact JSON text or the
// sentence the page's call is rejected with.

#include <string>

#include "shell/command.h"
#include "support/result.h"

namespace zvk {

Result<std::string> run_desktop_info(shell::CommandCall& call);               // state
Result<std::string> run_desktop_navigation_update(shell::CommandCall& call);  // app, state, update

}  // namespace zvk

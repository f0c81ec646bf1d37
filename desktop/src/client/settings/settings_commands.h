#pragma once

// The command bodies of the settings commands: each reads its arguments in the table's order, runs the
// operation and gives the answer as compact JSON text or the sentence the page's call is rejected with.

#include <string>

#include "shell/command.h"
#include "support/result.h"

namespace zvk {

Result<std::string> run_desktop_settings_get(shell::CommandCall& call);  // state
Result<std::string> run_desktop_settings_set(shell::CommandCall& call);  // app, state, patch

}  // namespace zvk

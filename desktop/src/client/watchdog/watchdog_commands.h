#pragma once

// The command body of the page's heartbeat: reads its arguments in the table's order, records the ping
// and answers the watchdog's state as compact JSON, or the sentence the page's call is rejected with.

#include <string>

#include "shell/command.h"
#include "support/result.h"

namespace zvk {

Result<std::string> run_desktop_runtime_watchdog_ping(shell::CommandCall& call);  // state, ping

}  // namespace zvk

#pragma once

// The command body of the browser sign-in start: a task that awaits the API origin rather than holding
// a worker of the runtime while it waits.

#include <string>

#include "shell/asio.h"
#include "shell/command.h"
#include "support/result.h"

namespace zvk {

asio::awaitable<Result<std::string>> run_desktop_login_start_browser_login(
    shell::CommandCall& call);  // app, state

}  // namespace zvk

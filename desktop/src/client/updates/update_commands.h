#pragma once

// The client's side of the update work: the update work's view of DesktopState and of the engine host,
// and the page commands' bodies.

#include <string>

#include "client/state/desktop_state.h"
#include "shell/asio.h"
#include "shell/command.h"
#include "support/result.h"
#include "updates/updates.h"

namespace zvk {

// The update work's members of `state` (kept alive by the caller while the work runs), the web origin, the
// engine host registered with the application, and the real crash recovery.
UpdateClient desktop_update_client(DesktopState& state);

// The page commands' bodies ("state"): the status as compact JSON, or the sentence to reject with. The
// work runs on a thread of the updater's own; the awaiting task holds no worker of the runtime.
asio::awaitable<Result<std::string>> run_desktop_update_check(shell::CommandCall& call);
asio::awaitable<Result<std::string>> run_desktop_update_install(shell::CommandCall& call);

}  // namespace zvk

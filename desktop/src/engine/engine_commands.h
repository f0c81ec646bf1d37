#pragma once

// The bodies of the page's five engine commands, as the command table runs them. Each looks up the
// managed EngineHost (argument `engine`) first, then reads its named argument; both failures reject the
// call with the shell's own text. Answers are compact JSON: the identity {"deviceId","sessionId"} or
// null.

#include <string>

#include "shell/asio.h"
#include "shell/command.h"
#include "support/result.h"

namespace zvk {

// Task commands: their writes and waits run on the runtime's blocking pool.
asio::awaitable<Result<std::string>> run_desktop_engine_identity(shell::CommandCall& call);  // engine
asio::awaitable<Result<std::string>> run_desktop_engine_seed(shell::CommandCall& call);   // engine, identity
asio::awaitable<Result<std::string>> run_desktop_engine_wake(shell::CommandCall& call);   // engine, wake
asio::awaitable<Result<std::string>> run_desktop_engine_power(shell::CommandCall& call);  // engine, power

// Synchronous: answered within the handler's call.
Result<std::string> run_desktop_engine_session_changed(shell::CommandCall& call);  // engine

}  // namespace zvk

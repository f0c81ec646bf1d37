#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "engine/host/engine_host.h"
#include "engine/protocol/engine_identity.h"
#include "support/result.h"

namespace zvk {

// A request id: "shell-" and the next value of the host's counter.
std::string take_engine_request_id(EngineHost& host);

// Asks the running engine for its identity and waits for the answer at most the host's identity wait.
// None when the engine answered null. Blocks its thread: call it from a thread of its own or a blocking
// pool, never from the main thread.
Result<std::optional<EngineIdentity>> request_engine_identity(EngineHost& host);
// The same for a question asked at `asked` (a page call that waited for its thread): the answer is
// awaited until the identity wait after `asked`, the request's write has at most the write deadline
// after it, and a question whose time is up already is not sent at all.
Result<std::optional<EngineIdentity>> request_engine_identity(EngineHost& host,
                                                              std::chrono::steady_clock::time_point asked);

}  // namespace zvk

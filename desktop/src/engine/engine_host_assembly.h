#pragma once

// The engine host with every part of the engine in place: the bundle that each start runs, the session
// replayed after each start, and the session relay and manifest checker that live as long as the host.

#include <memory>
#include <string>

#include "engine/host/engine_host.h"
#include "engine/host/engine_host_options.h"
#include "engine/host/engine_shell.h"
#include "support/result.h"

namespace zvk {

// The parts above the host, as the client runs them.
EngineHostParts engine_host_parts();

// A new host for the web and API origins. It creates no folder and starts no thread.
Result<std::shared_ptr<EngineHost>> create_engine_host(std::shared_ptr<EngineShell> app, std::string web_url,
                                                       std::string api_url);
Result<std::shared_ptr<EngineHost>> create_engine_host(std::shared_ptr<EngineShell> app, std::string web_url,
                                                       std::string api_url, EngineHostOptions options);

}  // namespace zvk

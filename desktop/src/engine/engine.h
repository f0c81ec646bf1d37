#pragma once

// The desktop engine host, as the client reaches it: the host for the web and API origins, its start
// and its stop, the line protocol and the identity request, the page's engine commands, and the services
// the engine's requests are served with.

#include <memory>
#include <string>

#include "engine/engine_commands.h"
#include "engine/engine_desktop_services.h"
#include "engine/engine_host.h"
#include "engine/engine_identity.h"
#include "engine/engine_identity_request.h"
#include "engine/engine_line.h"
#include "engine/engine_manifest_checker.h"
#include "engine/engine_messages.h"
#include "engine/engine_page_commands.h"
#include "engine/engine_session_relay.h"
#include "shell/app.h"
#include "support/result.h"

namespace zvk {

// A new host on the application's shell; the error is the set-up's failure sentence.
Result<std::shared_ptr<EngineHost>> create_engine_host(shell::App app, std::string web_url,
                                                       std::string api_url);

// Registers the host as the application's managed state.
void manage_engine_host(const shell::App& app, std::shared_ptr<EngineHost> host);

// Stops the registered host's engine, waiting for its supervisor at most 20 s. From any thread but
// the main one while windows must stay responsive; at exit the main thread may wait.
void stop_desktop_engine(const shell::App& app);

}  // namespace zvk

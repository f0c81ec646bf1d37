#pragma once

// The desktop engine host, as the client reaches it: its creation with the client's services, its start
// and its stop, the manifest check after a page load, and the bodies of the page's engine commands. The
// rest of the engine (services/, protocol/, channel/, host/, bundle/, page/) is the engine's own; the client
// also sees services/, whose interface it implements.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/services/engine_desktop_services.h"
#include "shell/app.h"
#include "shell/asio.h"
#include "shell/command.h"
#include "support/result.h"

namespace zvk {

// The engine host: registered as the application's managed state, looked up by the engine commands.
class EngineHost;

// A new host for the web and API origins on the application's shell, serving the engine's requests with
// `services`; the error is the set-up's failure sentence. It creates no folder and starts no thread.
Result<std::shared_ptr<EngineHost>> create_engine_host(shell::App app, std::string web_url,
                                                       std::string api_url,
                                                       BindEngineDesktopServices services);

// Starts the supervisor (and, at the first start only, the session relay and the manifest checker).
void start_engine_host(const std::shared_ptr<EngineHost>& host);

// Registers the host as the application's managed state (the first registration stays).
void manage_engine_host(const shell::App& app, std::shared_ptr<EngineHost> host);

// Starts the registered host again after a stop; nothing when none is registered.
void start_desktop_engine(const shell::App& app);

// Stops the registered host's engine, waiting for its supervisor at most 20 s. From any thread but
// the main one while windows must stay responsive; at exit the main thread may wait.
void stop_desktop_engine(const shell::App& app);

// Asks the registered host for a manifest check now rather than at the checker's next turn. Returns at
// once and never fails; nothing while no host is registered.
void request_engine_manifest_check(const shell::App& app);

// The bodies of the page's five engine commands, as the command table runs them. Each looks up the
// managed EngineHost (argument `engine`) first, then reads its named argument; both failures reject the
// call with the shell's own text. Answers are compact JSON: the identity {"deviceId","sessionId"} or
// null. The task commands' writes and waits run on the runtime's blocking pool.
asio::awaitable<Result<std::string>> run_desktop_engine_identity(shell::CommandCall& call);  // engine
asio::awaitable<Result<std::string>> run_desktop_engine_seed(shell::CommandCall& call);   // engine, identity
asio::awaitable<Result<std::string>> run_desktop_engine_wake(shell::CommandCall& call);   // engine, wake
asio::awaitable<Result<std::string>> run_desktop_engine_power(shell::CommandCall& call);  // engine, power
// Synchronous: answered within the handler's call.
Result<std::string> run_desktop_engine_session_changed(shell::CommandCall& call);  // engine

}  // namespace zvk

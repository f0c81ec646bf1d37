/*
 * Connects the client's application to the engine host. It builds the host on an engine shell made
 * from the app and its services, and registers it as managed state. It then forwards start, stop
 * and manifest-check requests to whichever host is registered.
 */
#include "engine/engine.h"

#include "engine/bundle/engine_manifest_checker.h"
#include "engine/engine_host_assembly.h"
#include "engine/host/app_engine_shell.h"

namespace zvk {

Result<std::shared_ptr<EngineHost>> create_engine_host(shell::App app, std::string web_url,
                                                       std::string api_url,
                                                       BindEngineDesktopServices services) {
  return create_engine_host(make_app_engine_shell(std::move(app), std::move(services)), std::move(web_url),
                            std::move(api_url));
}

// Whether the registration took is not reported to the caller.
void manage_engine_host(const shell::App& app, std::shared_ptr<EngineHost> host) {
  (void)app.manage<EngineHost>(std::move(host));
}

void start_desktop_engine(const shell::App& app) {
  if (auto host = app.try_state<EngineHost>()) start_engine_host(host);
}

void stop_desktop_engine(const shell::App& app) {
  // The lookup reaches stop_engine_host as found, even when no host is registered.
  stop_engine_host(app.try_state<EngineHost>());
}

void request_engine_manifest_check(const shell::App& app) {
  if (auto host = app.try_state<EngineHost>()) request_engine_manifest_check(*host);
}

}  // namespace zvk

#include "engine/engine.h"

#include "engine/app_engine_shell.h"

namespace zvk {

Result<std::shared_ptr<EngineHost>> create_engine_host(shell::App app, std::string web_url,
                                                       std::string api_url) {
  return create_engine_host(make_app_engine_shell(std::move(app)), std::move(web_url), std::move(api_url));
}

void manage_engine_host(const shell::App& app, std::shared_ptr<EngineHost> host) {
  (void)app.manage<EngineHost>(std::move(host));
}

void stop_desktop_engine(const shell::App& app) {
  stop_desktop_engine(*make_app_engine_shell(app));
}

}  // namespace zvk

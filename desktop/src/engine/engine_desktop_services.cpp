/*
 * Stores the client's service binder as managed state and applies it for each request. The shell's
 * own desktop_services gives only the unmanaged-state error.
 */
#include "engine/engine_desktop_services.h"

#include "engine/engine_shell.h"

namespace zvk {

bool register_engine_desktop_services(const shell::App& app, BindEngineDesktopServices bind) {
  return app.manage(
      std::make_shared<EngineDesktopServicesBinding>(EngineDesktopServicesBinding{std::move(bind)}));
}

Result<std::unique_ptr<EngineDesktopServices>> bind_engine_desktop_services(const shell::App& app) {
  ZVK_TRY_ASSIGN(auto binding, app.state<EngineDesktopServicesBinding>());
  // A binding registered with an empty binder is reported as the DesktopState lookup failing.
  if (!binding->bind) return Error(shell::unmanaged_state_text(kDesktopStateTypeName));
  return binding->bind(app);
}

Result<std::unique_ptr<EngineDesktopServices>> EngineShell::desktop_services() const {
  return Error(shell::unmanaged_state_text(kDesktopStateTypeName));
}

}  // namespace zvk

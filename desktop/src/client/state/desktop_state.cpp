#include "client/state/desktop_state.h"

namespace zvk {

bool register_desktop_state(const shell::App& app, std::shared_ptr<DesktopState> state) {
  return app.manage<DesktopState>(std::move(state));
}

std::shared_ptr<DesktopState> lookup_managed_state_desktop(const shell::App& app) {
  return app.try_state<DesktopState>();
}

Result<std::shared_ptr<DesktopState>> require_desktop_state(const shell::App& app) {
  return app.state<DesktopState>();
}

}  // namespace zvk

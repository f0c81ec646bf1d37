/*
 * Thin wrappers over the shell's managed-state registry: one registers DesktopState, and two fetch
 * it, either from the application or from a command's argument "state".
 */
#include "client/state/desktop_state.h"

#include "shell/arguments.h"

namespace zvk {

bool register_desktop_state(const shell::App& app, std::shared_ptr<DesktopState> state) {
  return app.manage<DesktopState>(std::move(state));
}

Result<std::shared_ptr<DesktopState>> desktop_state(const shell::App& app) {
  return app.state<DesktopState>();
}

Result<std::shared_ptr<DesktopState>> desktop_state(const shell::CommandCall& call) {
  return shell::arg_state<DesktopState>(call, "state");
}

}  // namespace zvk

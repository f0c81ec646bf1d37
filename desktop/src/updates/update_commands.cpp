/*
 * Page commands for the update check and install. Each takes the client's DesktopState from the
 * call's "state" argument, runs the engine operation on it and returns the status as compact JSON.
 * A failure at any step is returned as the command's error.
 */
#include "shell/arguments.h"
#include "updates/updates.h"

namespace zvk {

Result<std::string> run_desktop_update_check(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(auto state, shell::arg_state<DesktopState>(call, "state"));
  ZVK_TRY_ASSIGN(DesktopUpdateStatus status, run_engine_update_check(call.app, *state));
  return encode_update_status(status);
}

Result<std::string> run_desktop_update_install(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(auto state, shell::arg_state<DesktopState>(call, "state"));
  ZVK_TRY_ASSIGN(DesktopUpdateStatus status, run_engine_update_install(call.app, *state));
  return encode_update_status(status);
}

}  // namespace zvk

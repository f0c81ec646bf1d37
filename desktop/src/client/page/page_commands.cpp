/*
 * Command bodies for desktop_info and desktop_navigation_update. Each fetches the shared desktop
 * state from the call, runs the operation and returns JSON text, and any failure is passed on as
 * the call's error.
 */
#include "client/page/page_commands.h"

#include <memory>

#include "client/page/desktop_info.h"
#include "client/page/navigation_update.h"
#include "client/state/desktop_state.h"
#include "shell/arguments.h"

namespace zvk {

Result<std::string> run_desktop_info(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(std::shared_ptr<DesktopState> state, desktop_state(call));
  ZVK_TRY_ASSIGN(DesktopInfo info, desktop_info(*state));
  return encode_desktop_info(info);
}

Result<std::string> run_desktop_navigation_update(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(auto state, desktop_state(call));
  ZVK_TRY_ASSIGN(DesktopNavigationUpdate update,
                 shell::arg_record<DesktopNavigationUpdate>(call, "update", decode_navigation_update));
  ZVK_TRY(desktop_navigation_update(call.app, *state, update));
  // The route report has no answer, so a success is the JSON literal null.
  return std::string("null");
}

}  // namespace zvk

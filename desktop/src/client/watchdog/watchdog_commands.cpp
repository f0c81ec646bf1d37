/*
 * Heartbeat command body: it takes the shared state and the "ping" argument from the call, records
 * the ping at the runtime's current instant and encodes the resulting watchdog state. The first
 * step that fails returns its error instead.
 */
#include "client/watchdog/watchdog_commands.h"

#include "client/state/desktop_state.h"
#include "client/watchdog/watchdog_ping.h"
#include "shell/arguments.h"
#include "shell/runtime.h"

namespace zvk {

Result<std::string> run_desktop_runtime_watchdog_ping(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(auto state, desktop_state(call));
  ZVK_TRY_ASSIGN(DesktopRuntimeWatchdogPing ping,
                 shell::arg_record<DesktopRuntimeWatchdogPing>(call, "ping", decode_watchdog_ping));
  ZVK_TRY_ASSIGN(DesktopRuntimeWatchdogState answer,
                 desktop_runtime_watchdog_ping(*state, ping, call.app.runtime().now()));
  return encode_watchdog_state(answer);
}

}  // namespace zvk

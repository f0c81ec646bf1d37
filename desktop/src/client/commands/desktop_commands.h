#pragma once

// The one table of the desktop commands: a row per command with its name, its body and how the page
// bridge offers it. The dispatch (command_table.cpp) and the bridge's script (page_bridge_script.cpp)
// are read from it; the grants (context/command_grants.h) keep the same names in the same order, which
// the compiler checks below. A new command is a row here and its name in the grants' list.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "client/links/links_commands.h"
#include "client/page/page_commands.h"
#include "client/settings/settings_commands.h"
#include "client/signin/signin_commands.h"
#include "client/tray/tray_commands.h"
#include "client/updates/update_commands.h"
#include "client/watchdog/watchdog_commands.h"
#include "client/window/window_commands.h"
#include "context/command_grants.h"
#include "engine/engine.h"
#include "shell/asio.h"
#include "shell/command.h"
#include "support/result.h"

namespace zvk {

// A command's body reads its arguments in the table's order, runs the operation and gives the answer
// as compact JSON text ("null" for none) or the sentence to reject the call with.
using CommandBody = Result<std::string> (*)(shell::CommandCall& call);
// A task command that waits on the network awaits it, so that it holds no worker of the runtime meanwhile.
using AwaitingBody = asio::awaitable<Result<std::string>> (*)(shell::CommandCall& call);
// A command that waits on another process answers the call's reply itself, later, from the main loop.
using AnsweringBody = void (*)(shell::CommandCall& call);

// The bridge's `window.__ZVK_DESKTOP__.<group>.<method>(<argument>)`, which sends the argument as the
// call's member of the same name. A command without a group has no method of its own.
struct BridgeMethod {
  std::string_view group;
  std::string_view method;
  std::string_view argument;  // empty: the call has no payload
};

struct DesktopCommandRow {
  enum class Runs { Sync, Task, Answers };

  constexpr DesktopCommandRow(std::string_view name, CommandBody body, BridgeMethod bridge = {})
      : name(name), runs(Runs::Sync), body(body), bridge(bridge) {}
  constexpr DesktopCommandRow(std::string_view name, AwaitingBody body, BridgeMethod bridge = {})
      : name(name), runs(Runs::Task), awaiting(body), bridge(bridge) {}
  constexpr DesktopCommandRow(std::string_view name, AnsweringBody body, BridgeMethod bridge = {})
      : name(name), runs(Runs::Answers), answers(body), bridge(bridge) {}

  std::string_view name;
  Runs runs;
  CommandBody body = nullptr;
  AwaitingBody awaiting = nullptr;
  AnsweringBody answers = nullptr;
  BridgeMethod bridge;
};

// In the order of the grants.
inline constexpr std::array kDesktopCommandRows = {
    DesktopCommandRow{"desktop_bootstrap", run_desktop_info},
    DesktopCommandRow{"desktop_info", run_desktop_info, {"info", "get"}},
    DesktopCommandRow{"desktop_settings_get", run_desktop_settings_get, {"settings", "get"}},
    DesktopCommandRow{"desktop_settings_set", run_desktop_settings_set, {"settings", "set", "patch"}},
    DesktopCommandRow{"desktop_tray_menu_state", run_desktop_tray_menu_state},
    DesktopCommandRow{"desktop_tray_menu_toggle", run_desktop_tray_menu_toggle},
    DesktopCommandRow{
        "desktop_tray_set_tooltip", run_desktop_tray_set_tooltip, {"tray", "setTooltip", "text"}},
    DesktopCommandRow{"desktop_window_open", run_desktop_window_open, {"window", "open"}},
    DesktopCommandRow{
        "desktop_window_hide_to_tray", run_desktop_window_hide_to_tray, {"window", "hideToTray"}},
    DesktopCommandRow{"desktop_window_quit", run_desktop_window_quit, {"window", "quit"}},
    DesktopCommandRow{
        "desktop_browser_open_url", run_desktop_browser_open_url, {"browser", "openUrl", "url"}},
    DesktopCommandRow{"desktop_update_check", run_desktop_update_check, {"updates", "check"}},
    DesktopCommandRow{"desktop_update_install", run_desktop_update_install, {"updates", "install"}},
    DesktopCommandRow{"desktop_login_start_browser_login",
                      run_desktop_login_start_browser_login,
                      {"login", "startBrowserLogin"}},
    DesktopCommandRow{"desktop_runtime_watchdog_ping",
                      run_desktop_runtime_watchdog_ping,
                      {"runtimeWatchdog", "ping", "ping"}},
    // The bridge's route tracker sends it.
    DesktopCommandRow{"desktop_navigation_update", run_desktop_navigation_update},
    DesktopCommandRow{"desktop_notification_show",
                      answer_desktop_notification_show,
                      {"notifications", "show", "notification"}},
    DesktopCommandRow{"desktop_engine_identity", run_desktop_engine_identity, {"engine", "identity"}},
    DesktopCommandRow{"desktop_engine_seed", run_desktop_engine_seed, {"engine", "seed", "identity"}},
    DesktopCommandRow{"desktop_engine_wake", run_desktop_engine_wake, {"engine", "wake", "wake"}},
    DesktopCommandRow{"desktop_engine_power", run_desktop_engine_power, {"engine", "power", "power"}},
    DesktopCommandRow{
        "desktop_engine_session_changed", run_desktop_engine_session_changed, {"engine", "sessionChanged"}},
};

constexpr bool same_names_as_the_grants() {
  if (kDesktopCommandRows.size() != kDesktopCommands.size()) return false;
  for (std::size_t i = 0; i < kDesktopCommandRows.size(); ++i) {
    if (kDesktopCommandRows[i].name != kDesktopCommands[i]) return false;
  }
  return true;
}
static_assert(same_names_as_the_grants(), "the command table and the grants name the same commands in order");

}  // namespace zvk

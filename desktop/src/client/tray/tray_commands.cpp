/*
 * Command bodies for the tray. Each takes its state or arguments, stops at the first failing step
 * through ZVK_TRY, runs the tray operation and encodes the answer as JSON text.
 */
#include "client/tray/tray_commands.h"

#include <memory>
#include <optional>

#include "client/settings/settings_info.h"
#include "client/state/desktop_state.h"
#include "client/tray/tray_icon.h"
#include "shell/arguments.h"

namespace zvk {

Result<std::string> run_desktop_tray_menu_state(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(auto state, desktop_state(call));
  ZVK_TRY_ASSIGN(DesktopTrayMenuState menu, desktop_tray_menu_state(*state));
  return encode_tray_menu_state(menu);
}

Result<std::string> run_desktop_tray_menu_toggle(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(auto state, desktop_state(call));
  // The argument "toggle" goes through decode_tray_menu_toggle, so both its object form and its
  // one-element array form are accepted.
  ZVK_TRY_ASSIGN(DesktopTrayMenuToggle toggle,
                 shell::arg_record<DesktopTrayMenuToggle>(call, "toggle", decode_tray_menu_toggle));
  ZVK_TRY_ASSIGN(DesktopSettingsInfo info, desktop_tray_menu_toggle(call.app, *state, toggle));
  return encode_settings_info(info);
}

Result<std::string> run_desktop_tray_set_tooltip(shell::CommandCall& call) {
  // The tooltip command needs no DesktopState, only the app and this optional text.
  ZVK_TRY_ASSIGN(std::optional<std::string> text, shell::arg_optional_string(call, "text"));
  ZVK_TRY(desktop_tray_set_tooltip(call.app, text));
  // Setting the tooltip has nothing to report, so the JSON literal null is the answer.
  return std::string("null");
}

}  // namespace zvk

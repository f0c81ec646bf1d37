/*
 * Command bodies for the settings, window and navigation rows. Each one pulls its named arguments
 * from the call, hands them to the desktop operation and turns the outcome into the text the page
 * receives. The settings get and set commands answer with the encoded settings info. The window
 * commands and the navigation update answer with the literal "null". Every command that uses
 * DesktopState fetches it through one helper, so they all read the same argument name.
 */
#include "main/settings_window_commands.h"

#include <functional>
#include <memory>

#include "main/desktop_state.h"
#include "main/main_window.h"
#include "main/navigation_update.h"
#include "main/settings_store.h"
#include "shell/arguments.h"

namespace zvk {

namespace {

// Every state-using command reads the shared DesktopState under the argument name "state" through
// here, so the name is kept in one place.
Result<std::shared_ptr<DesktopState>> state_of(const shell::CommandCall& call) {
  return shell::arg_state<DesktopState>(call, "state");
}

}  // namespace

Result<std::string> run_desktop_settings_get(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(auto state, state_of(call));
  ZVK_TRY_ASSIGN(DesktopSettingsInfo info, desktop_settings_get(*state));
  return encode_settings_info(info);
}

Result<std::string> run_desktop_settings_set(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(auto state, state_of(call));
  // The patch is decoded before desktop_settings_set runs, so a malformed patch ends the call
  // before any setting is touched.
  ZVK_TRY_ASSIGN(DesktopSettingsPatch patch,
                 shell::arg_record<DesktopSettingsPatch>(call, "patch", decode_settings_patch));
  ZVK_TRY_ASSIGN(DesktopSettingsInfo info, desktop_settings_set(call.app, *state, patch));
  return encode_settings_info(info);
}

// Window commands take nothing but the application and have no failure path here; "null" is the
// JSON for no value.
Result<std::string> run_desktop_window_open(shell::CommandCall& call) {
  desktop_window_open(call.app);
  return std::string("null");
}

Result<std::string> run_desktop_window_hide_to_tray(shell::CommandCall& call) {
  desktop_window_hide_to_tray(call.app);
  return std::string("null");
}

Result<std::string> run_desktop_window_quit(shell::CommandCall& call) {
  desktop_window_quit(call.app);
  return std::string("null");
}

Result<std::string> run_desktop_navigation_update(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(auto state, state_of(call));
  ZVK_TRY_ASSIGN(DesktopNavigationUpdate update,
                 shell::arg_record<DesktopNavigationUpdate>(call, "update", decode_navigation_update));
  // Only success or failure of the update matters to the page, so a passed update answers "null".
  ZVK_TRY(desktop_navigation_update(call.app, *state, update));
  return std::string("null");
}

}  // namespace zvk

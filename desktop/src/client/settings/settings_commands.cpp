/*
 * Command bodies for reading and patching the desktop settings. Both answer with the same encoded
 * settings info, so the page sees the stored values after a set.
 */
#include "client/settings/settings_commands.h"

#include <memory>

#include "client/settings/settings_store.h"
#include "client/state/desktop_state.h"
#include "shell/arguments.h"

namespace zvk {

Result<std::string> run_desktop_settings_get(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(auto state, desktop_state(call));
  ZVK_TRY_ASSIGN(DesktopSettingsInfo info, desktop_settings_get(*state));
  return encode_settings_info(info);
}

Result<std::string> run_desktop_settings_set(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(auto state, desktop_state(call));
  ZVK_TRY_ASSIGN(DesktopSettingsPatch patch,
                 shell::arg_record<DesktopSettingsPatch>(call, "patch", decode_settings_patch));
  ZVK_TRY_ASSIGN(DesktopSettingsInfo info, desktop_settings_set(call.app, *state, patch));
  return encode_settings_info(info);
}

}  // namespace zvk

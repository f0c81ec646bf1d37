/*
 * Command bodies for the tray menu, the tooltip, browser links and notifications, following the
 * same pattern as the settings commands. Each reads its named arguments from the call, runs the
 * operation on the application and answers with JSON text. Reading the menu state answers with the
 * encoded menu state. A toggle answers with the settings info that desktop_tray_menu_toggle
 * returns. The remaining commands answer "null".
 */
#include "main/tray_link_notification_commands.h"

#include <functional>
#include <memory>
#include <optional>

#include "main/desktop_state.h"
#include "main/external_links.h"
#include "main/notifications.h"
#include "main/settings_info.h"
#include "main/tray_icon.h"
#include "shell/arguments.h"

namespace zvk {

Result<std::string> run_desktop_tray_menu_state(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(auto state, shell::arg_state<DesktopState>(call, "state"));
  ZVK_TRY_ASSIGN(DesktopTrayMenuState menu, desktop_tray_menu_state(*state));
  return encode_tray_menu_state(menu);
}

Result<std::string> run_desktop_tray_menu_toggle(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(auto state, shell::arg_state<DesktopState>(call, "state"));
  ZVK_TRY_ASSIGN(DesktopTrayMenuToggle toggle,
                 shell::arg_record<DesktopTrayMenuToggle>(call, "toggle", decode_tray_menu_toggle));
  ZVK_TRY_ASSIGN(DesktopSettingsInfo info, desktop_tray_menu_toggle(call.app, *state, toggle));
  return encode_settings_info(info);
}

Result<std::string> run_desktop_tray_set_tooltip(shell::CommandCall& call) {
  // The tooltip text is optional: an absent argument is passed on as an empty optional. The url
  // below, by contrast, is required.
  ZVK_TRY_ASSIGN(std::optional<std::string> text, shell::arg_optional_string(call, "text"));
  ZVK_TRY(desktop_tray_set_tooltip(call.app, text));
  return std::string("null");
}

Result<std::string> run_desktop_browser_open_url(shell::CommandCall& call) {
  // The url is passed on as read; any check of its form is left to desktop_browser_open_url.
  ZVK_TRY_ASSIGN(std::string url, shell::arg_string(call, "url"));
  ZVK_TRY(desktop_browser_open_url(call.app, url));
  return std::string("null");
}

Result<std::string> run_desktop_notification_show(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(DesktopNotification notification,
                 shell::arg_record<DesktopNotification>(call, "notification", decode_desktop_notification));
  ZVK_TRY(desktop_notification_show(call.app, notification));
  return std::string("null");
}

}  // namespace zvk

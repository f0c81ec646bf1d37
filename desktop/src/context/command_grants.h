#pragma once

// The grants that decide which pages may call the 22 desktop commands: the only gate between a page and
// the desktop (the command handler checks nothing itself). Each command may be called by a local page
// (the embedded start page) and by pages of the built-in web origin, both only in window "main".

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/authority.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kDesktopCommandsPermission = "desktop-commands";

// In the order of the command table.
inline constexpr std::array<std::string_view, 22> kDesktopCommands = {
    "desktop_bootstrap",
    "desktop_info",
    "desktop_settings_get",
    "desktop_settings_set",
    "desktop_tray_menu_state",
    "desktop_tray_menu_toggle",
    "desktop_tray_set_tooltip",
    "desktop_window_open",
    "desktop_window_hide_to_tray",
    "desktop_window_quit",
    "desktop_browser_open_url",
    "desktop_update_check",
    "desktop_update_install",
    "desktop_login_start_browser_login",
    "desktop_runtime_watchdog_ping",
    "desktop_navigation_update",
    "desktop_notification_show",
    "desktop_engine_identity",
    "desktop_engine_seed",
    "desktop_engine_wake",
    "desktop_engine_power",
    "desktop_engine_session_changed",
};

// The application's own manifest ("__app-acl__", one permission "desktop-commands") and the shell's
// catalogue of its core and plug-in commands, which no grant names.
std::map<std::string, shell::AccessManifest> access_manifests();

// The two grants of every desktop command: local, then remote on `web_origin`; each for the window
// pattern. Fails with the parser's error when a pattern does not parse.
Result<std::map<std::string, std::vector<shell::ResolvedGrant>>> resolve_command_grants(
    std::string_view web_origin, std::string_view window_pattern);

// The authority from the manifests and the resolved grants.
Result<shell::Authority> build_command_authority(std::string_view web_origin,
                                                 std::string_view window_pattern);

}  // namespace zvk

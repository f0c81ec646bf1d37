#pragma once

// The tray icon's menu: open, the three settings switches as check items, quit. It mirrors the settings
// it is built from; choosing an item is handled by the tray icon (client/tray/tray_icon.h).

#include <string_view>
#include <vector>

#include "client/state/desktop_settings.h"
#include "client/state/tray_check_items.h"
#include "shell/app.h"
#include "shell/tray.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kTrayOpenItem = "open";
inline constexpr std::string_view kTrayStartWithWindowsItem = "start_with_windows";
inline constexpr std::string_view kTrayStartMinimizedItem = "start_minimized";
inline constexpr std::string_view kTrayCloseToTrayItem = "close_to_tray";
inline constexpr std::string_view kTrayQuitItem = "quit";

inline constexpr std::string_view kTrayOpenText = "Open ZVK Quorvel";
inline constexpr std::string_view kTrayStartMinimizedText = "Start minimized";
inline constexpr std::string_view kTrayCloseToTrayText = "Keep running in tray when closed";
inline constexpr std::string_view kTrayQuitText = "Quit";

// The five items in menu order, with the check marks of `settings`; "start_minimized" is enabled exactly
// while startWithWindows is on. No separators, no submenus.
std::vector<shell::MenuItemAttributes> tray_menu_items(const DesktopSettings& settings);

struct TrayMenu {
  shell::Menu menu;
  TrayCheckItems items;
};

// A fresh menu and the handles of its check items, or the shell's error for the menu it cannot make.
// Touches no DesktopState: storing the items is the caller's.
Result<TrayMenu> build_tray_menu(const shell::App& app, const DesktopSettings& settings);

}  // namespace zvk

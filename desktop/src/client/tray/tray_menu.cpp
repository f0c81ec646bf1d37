/*
 * Lists the tray menu's five items and builds the shell menu from them. It also picks out the
 * three check items' handles for the caller to store.
 */
#include "client/tray/tray_menu.h"

#include <string>

#include "context/platform_identity.h"

namespace zvk {

std::vector<shell::MenuItemAttributes> tray_menu_items(const DesktopSettings& settings) {
  // Each entry gives id, text, enabled and check state; open and quit have no check state. With
  // startWithWindows off, start_minimized is disabled but still shows its stored mark.
  return {
      {std::string(kTrayOpenItem), std::string(kTrayOpenText), true, std::nullopt},
      {std::string(kTrayStartWithWindowsItem), std::string(platform::kStartAtLoginLabel), true,
       settings.startWithWindows},
      {std::string(kTrayStartMinimizedItem), std::string(kTrayStartMinimizedText), settings.startWithWindows,
       settings.startMinimized},
      {std::string(kTrayCloseToTrayItem), std::string(kTrayCloseToTrayText), true, settings.closeToTray},
      {std::string(kTrayQuitItem), std::string(kTrayQuitText), true, std::nullopt},
  };
}

Result<TrayMenu> build_tray_menu(const shell::App& app, const DesktopSettings& settings) {
  ZVK_TRY_ASSIGN(shell::Menu menu, shell::Menu::build(app, tray_menu_items(settings)));
  // The items are looked up by id after the build, in the member order of TrayCheckItems.
  TrayCheckItems items{menu.item(kTrayStartWithWindowsItem), menu.item(kTrayStartMinimizedItem),
                       menu.item(kTrayCloseToTrayItem)};
  return TrayMenu{std::move(menu), std::move(items)};
}

}  // namespace zvk

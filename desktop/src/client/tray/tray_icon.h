#pragma once

// The tray icon "main" and its menu: made once at set-up, its menu rebuilt after every settings patch,
// and the three page commands of the tray (the live check items, a toggle by item id, the tooltip).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "client/settings/settings_info.h"
#include "client/settings/settings_patch.h"
#include "client/state/desktop_settings.h"
#include "client/state/desktop_state.h"
#include "client/state/main_tray.h"
#include "shell/app.h"
#include "shell/tray.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kTrayMenuUnavailable = "Desktop tray menu is unavailable";
inline constexpr std::string_view kTrayUnavailable = "Desktop tray is unavailable";
inline constexpr std::string_view kTrayTooltipRefused =
    "Tray tooltip must be at most 127 UTF-16 units without null characters";
inline constexpr std::size_t kTrayTooltipMaxUtf16Units = 127;
inline constexpr std::string_view kDefaultIconMissing = "default icon missing";

// Set-up: the tray icon "main" with the default window icon, the menu of the settings of `state` (the
// defaults without one or with its settings lock poisoned) and both handlers, which keep `state`. Its
// check items go to `tray_items` when that can be done. Gives the shell's error when the menu or icon
// cannot be made.
Status create_tray(const shell::App& app, std::shared_ptr<DesktopState> state);

// Main thread. Only a click of the left button, reported when it is released, shows the main window.
void handle_tray_icon_event(const shell::App& app, const shell::TrayIconEvent& event);
// Main thread. "open", "quit" and the three switches; any other id does nothing. The result of a switch's
// patch is dropped; without `state` a switch does nothing.
void handle_tray_menu_event(const shell::App& app, DesktopState* state, const std::string& item_id);

// The settings switch a menu item id stands for (compared exactly), and the patch that sets it alone.
enum class SettingsSwitch { StartWithWindows, StartMinimized, CloseToTray };
std::optional<SettingsSwitch> switch_for_item(std::string_view item_id);
bool switch_value(const DesktopSettings& settings, SettingsSwitch which);
DesktopSettingsPatch patch_switch(SettingsSwitch which, bool value);

// The tray step of apply_settings_patch: when tray "main" exists, a menu built from `settings` replaces
// its menu, then its check items replace those in `tray_items`. Without a tray it does nothing.
Status refresh_tray_menu(const shell::App& app, DesktopState& state, const DesktopSettings& settings);

// ---- the tray's page commands

struct DesktopTrayItemState {
  bool checked = false;
  bool enabled = false;
  friend bool operator==(const DesktopTrayItemState&, const DesktopTrayItemState&) = default;
};

struct DesktopTrayMenuState {
  DesktopTrayItemState startWithWindows;
  DesktopTrayItemState startMinimized;
  DesktopTrayItemState closeToTray;
  friend bool operator==(const DesktopTrayMenuState&, const DesktopTrayMenuState&) = default;
};

nlohmann::ordered_json encode_tray_item_state(const DesktopTrayItemState& state);
// Compact JSON, members in declared order.
Result<std::string> encode_tray_menu_state(const DesktopTrayMenuState& state);

struct DesktopTrayMenuToggle {
  std::string itemId;
};
// The record reader's object or one-element array form.
Result<DesktopTrayMenuToggle> decode_tray_menu_toggle(const nlohmann::json& value);

// The live checked and enabled state of one check item (`id` names it in the error sentence).
Result<DesktopTrayItemState> read_tray_check_item(const shell::MenuItem& item, std::string_view id);

// The check items as the tray shows them, read under the `tray_items` lock. The reads are of state the
// shell keeps beside the items, so no read waits on the main thread while the lock is held.
Result<DesktopTrayMenuState> desktop_tray_menu_state(DesktopState& state);

// Inverts the switch of `toggle.itemId` through apply_settings_patch.
Result<DesktopSettingsInfo> desktop_tray_menu_toggle(const shell::App& app, DesktopState& state,
                                                     const DesktopTrayMenuToggle& toggle);

// None removes the tooltip; an empty text is set as it is.
Status desktop_tray_set_tooltip(const shell::App& app, const std::optional<std::string>& text);

}  // namespace zvk

/*
 * Builds and serves the tray icon "main". create_tray checks the default icon, builds the menu
 * from the current settings, stores its check items in DesktopState and installs handlers that
 * keep the state's shared pointer. A menu choice shows the window, quits, or inverts one settings
 * switch through apply_settings_patch, and refresh_tray_menu rebuilds the menu after each patch.
 * The page commands read the stored items under the tray_items lock, toggle a switch by item id,
 * or set a length-checked tooltip.
 */
#include "client/tray/tray_icon.h"

#include <utility>

#include "client/settings/settings_store.h"
#include "client/tray/tray_menu.h"
#include "client/window/main_window.h"
#include "support/json_writer.h"
#include "support/record_reader.h"
#include "support/text.h"

namespace zvk {

namespace {

// The settings the tray starts from: those of DesktopState, or the defaults.
DesktopSettings settings_for_new_tray(DesktopState* state) {
  // Without a state the tray starts from the DesktopSettings defaults, so only close_to_tray
  // starts checked.
  return state ? desktop_settings_or_defaults(*state) : DesktopSettings{};
}

// Replaces the stored check items; gives false when the `tray_items` lock is poisoned.
bool store_tray_items(DesktopState& state, TrayCheckItems items) {
  auto locked = state.tray_items.lock();
  // A poisoned lock keeps its old content; each caller decides whether that is an error.
  if (locked.poisoned) return false;
  *locked.guard = std::move(items);
  return true;
}

}  // namespace

Status create_tray(const shell::App& app, std::shared_ptr<DesktopState> state) {
  const shell::RgbaImage& icon = app.default_window_icon();
  // The icon must be non-empty and hold exactly four bytes per pixel; for example, a 32 by 16 icon
  // needs 2048 bytes. The product is formed in std::size_t.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return Error(std::string(kDefaultIconMissing));
  }
  ZVK_TRY_ASSIGN(TrayMenu menu, build_tray_menu(app, settings_for_new_tray(state.get())));
  // A poisoned tray_items lock does not stop set-up; later reads of the menu state then fail on
  // that same lock.
  if (state) (void)store_tray_items(*state, menu.items);

  shell::TrayAttributes attributes;
  attributes.id = std::string(kMainTrayId);
  attributes.icon = icon;
  attributes.menu = std::move(menu.menu);
  // The icon handler needs no state; it can only show the main window.
  attributes.on_icon_event = [](shell::App a, const shell::TrayIconEvent& event) {
    handle_tray_icon_event(a, event);
  };
  // The menu handler owns the shared pointer, so the state lives as long as the handler. The
  // handler passes on a raw pointer, which is null when create_tray got no state.
  attributes.on_menu_event = [state = std::move(state)](shell::App a, const std::string& id) {
    handle_tray_menu_event(a, state.get(), id);
  };
  // The returned handle is not kept; the tray is found again by its id through tray_by_id.
  ZVK_TRY_ASSIGN(auto tray, shell::create_tray_icon(app, std::move(attributes)));
  (void)tray;
  return ok_status();
}

void handle_tray_icon_event(const shell::App& app, const shell::TrayIconEvent& event) {
  // Other event kinds, other buttons and the press half of a click do nothing.
  if (event.kind == shell::TrayIconEvent::Kind::Click && event.button == shell::MouseButton::Left &&
      event.state == shell::ButtonState::Up) {
    show_main_window(app);
  }
}

std::optional<SettingsSwitch> switch_for_item(std::string_view item_id) {
  // Ids are compared exactly; "open", "quit" and any unknown id give no switch.
  if (item_id == kTrayStartWithWindowsItem) return SettingsSwitch::StartWithWindows;
  if (item_id == kTrayStartMinimizedItem) return SettingsSwitch::StartMinimized;
  if (item_id == kTrayCloseToTrayItem) return SettingsSwitch::CloseToTray;
  return std::nullopt;
}

bool switch_value(const DesktopSettings& settings, SettingsSwitch which) {
  switch (which) {
    case SettingsSwitch::StartWithWindows:
      return settings.startWithWindows;
    case SettingsSwitch::StartMinimized:
      return settings.startMinimized;
    case SettingsSwitch::CloseToTray:
      return settings.closeToTray;
  }
  // Reached only for a value outside the three enumerators; it reads as off.
  return false;
}

DesktopSettingsPatch patch_switch(SettingsSwitch which, bool value) {
  // Only the field of the chosen switch is assigned.
  DesktopSettingsPatch patch;
  switch (which) {
    case SettingsSwitch::StartWithWindows:
      patch.startWithWindows = value;
      break;
    case SettingsSwitch::StartMinimized:
      patch.startMinimized = value;
      break;
    case SettingsSwitch::CloseToTray:
      patch.closeToTray = value;
      break;
  }
  return patch;
}

void handle_tray_menu_event(const shell::App& app, DesktopState* state, const std::string& item_id) {
  // Open and quit are handled before the state is looked at, so they work even when the tray was
  // made without one.
  if (item_id == kTrayOpenItem) {
    show_main_window(app);
    return;
  }
  if (item_id == kTrayQuitItem) {
    desktop_window_quit(app);
    return;
  }
  auto which = switch_for_item(item_id);
  // Unknown ids, and any switch when there is no state, stop here.
  if (!which || !state) return;
  // A poisoned lock reads as the defaults; the patch then meets the same lock and changes nothing.
  const bool current = switch_value(desktop_settings_or_defaults(*state), *which);
  (void)apply_settings_patch(app, *state, patch_switch(*which, !current));
}

Status refresh_tray_menu(const shell::App& app, DesktopState& state, const DesktopSettings& settings) {
  auto tray = app.tray_by_id(kMainTrayId);
  // A missing tray is not an error, so a settings patch made before create_tray still succeeds.
  if (!tray) return ok_status();
  auto menu = build_tray_menu(app, settings);
  if (!menu) return Error::caused("Unable to build tray menu", menu.error());
  // The item handles are copied out before the menu is moved into the tray.
  TrayCheckItems items = menu->items;
  // tray_items changes only after the tray has accepted the new menu. A failed update therefore
  // leaves the stored handles on the items still shown.
  if (Status set = tray->set_menu(std::move(menu->menu)); !set)
    return Error::caused("Unable to update tray menu", set.error());
  if (!store_tray_items(state, std::move(items))) return Error(std::string(kTrayItemsUnavailable));
  return ok_status();
}

// ---- commands

nlohmann::ordered_json encode_tray_item_state(const DesktopTrayItemState& state) {
  // Gives an object such as {"checked":true,"enabled":false}, with the keys in that order.
  return RecordWriter().field("checked", state.checked).field("enabled", state.enabled).value();
}

Result<std::string> encode_tray_menu_state(const DesktopTrayMenuState& state) {
  return RecordWriter()
      .field("startWithWindows", encode_tray_item_state(state.startWithWindows))
      .field("startMinimized", encode_tray_item_state(state.startMinimized))
      .field("closeToTray", encode_tray_item_state(state.closeToTray))
      .compact();
}

Result<DesktopTrayMenuToggle> decode_tray_menu_toggle(const nlohmann::json& value) {
  RecordReader reader(value, "struct DesktopTrayMenuToggle", "struct DesktopTrayMenuToggle with 1 element");
  DesktopTrayMenuToggle toggle;
  toggle.itemId = reader.field<std::string>("itemId");
  // Faults surface here, since the field read above returns a plain string.
  ZVK_TRY(reader.finish());
  return toggle;
}

Result<DesktopTrayItemState> read_tray_check_item(const shell::MenuItem& item, std::string_view id) {
  // Checked is read before enabled, and the first failure wins. The sentence names the item id and
  // which of the two reads failed.
  auto checked = item.is_checked();
  if (!checked) {
    return Error::caused("Unable to read tray menu item '" + std::string(id) + "' checked state",
                         checked.error());
  }
  auto enabled = item.is_enabled();
  if (!enabled) {
    return Error::caused("Unable to read tray menu item '" + std::string(id) + "' enabled state",
                         enabled.error());
  }
  return DesktopTrayItemState{*checked, *enabled};
}

Result<DesktopTrayMenuState> desktop_tray_menu_state(DesktopState& state) {
  // lock_or gives kTrayItemsUnavailable for a poisoned lock. An empty slot, as before create_tray
  // stored any items, gives kTrayMenuUnavailable instead.
  ZVK_TRY_ASSIGN(auto items, state.tray_items.lock_or(kTrayItemsUnavailable));
  if (!items->has_value()) return Error(std::string(kTrayMenuUnavailable));
  const TrayCheckItems& held = **items;
  // Pairs each handle with its id in the member order of DesktopTrayMenuState, so read[0] to
  // read[2] fill its three members in turn.
  const std::pair<const std::shared_ptr<shell::MenuItem>*, std::string_view> order[] = {
      {&held.start_with_windows, kTrayStartWithWindowsItem},
      {&held.start_minimized, kTrayStartMinimizedItem},
      {&held.close_to_tray, kTrayCloseToTrayItem},
  };
  DesktopTrayItemState read[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [item, id] = order[i];
    // A null handle is reported with the checked-state sentence before any read is tried.
    if (!*item)
      return Error::caused("Unable to read tray menu item '" + std::string(id) + "' checked state",
                           "the item is missing");
    ZVK_TRY_ASSIGN(read[i], read_tray_check_item(**item, id));
  }
  return DesktopTrayMenuState{read[0], read[1], read[2]};
}

Result<DesktopSettingsInfo> desktop_tray_menu_toggle(const shell::App& app, DesktopState& state,
                                                     const DesktopTrayMenuToggle& toggle) {
  // The settings are read first, so a poisoned settings lock fails the command before the item id
  // is checked. Unlike the tray's menu handler, this failure is returned.
  ZVK_TRY_ASSIGN(DesktopSettings current, read_desktop_settings(state));
  auto which = switch_for_item(toggle.itemId);
  // Open and quit are not switches, so they are refused, for example "Unsupported tray menu item
  // 'quit'".
  if (!which) return Error("Unsupported tray menu item '" + toggle.itemId + "'");
  ZVK_TRY_ASSIGN(DesktopSettings updated,
                 apply_settings_patch(app, state, patch_switch(*which, !switch_value(current, *which))));
  return make_desktop_settings_info(updated);
}

Status desktop_tray_set_tooltip(const shell::App& app, const std::optional<std::string>& text) {
  // Only non-empty text is checked: 127 UTF-16 units pass and 128 are refused. A character outside
  // the Basic Multilingual Plane counts as two units, and any NUL is refused.
  if (text && !text->empty() &&
      (count_utf16_units(*text) > kTrayTooltipMaxUtf16Units || contains_nul(*text))) {
    return Error(std::string(kTrayTooltipRefused));
  }
  auto tray = app.tray_by_id(kMainTrayId);
  // Unlike in refresh_tray_menu, a missing tray is an error here.
  if (!tray) return Error(std::string(kTrayUnavailable));
  if (Status set = tray->set_tooltip(text); !set)
    return Error::caused("Unable to update tray tooltip", set.error());
  return ok_status();
}

}  // namespace zvk

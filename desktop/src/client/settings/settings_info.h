#pragma once

// The settings answer of the page and the engine, and the detail of the page event
// "zvk-desktop-settings-changed". The last route is never part of it.

#include <string>

#include "client/state/desktop_settings.h"

namespace zvk {

struct DesktopSettingsInfo {
  bool available = true;
  std::string platform;
  bool startWithWindows = false;
  bool startMinimized = false;
  bool closeToTray = true;

  friend bool operator==(const DesktopSettingsInfo&, const DesktopSettingsInfo&) = default;
};

DesktopSettingsInfo make_desktop_settings_info(const DesktopSettings& settings);

// Compact JSON, members in declared order: the page's answers, the event detail and, read back as a
// value, the engine's replies.
std::string encode_settings_info(const DesktopSettingsInfo& info);

// The script that tells a page of new settings.
std::string settings_changed_script(const DesktopSettingsInfo& info);

}  // namespace zvk

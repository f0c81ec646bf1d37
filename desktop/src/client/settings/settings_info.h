#pragma once

// The settings answer of the page and the engine, and the detail of the page event
// "zvk-desktop-settings-changed". The last route is never part of it.

#include <string>

#include <nlohmann/json.hpp>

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

// The answer as one record, members in declared order: what the page's answers, the event detail and
// the engine's replies are all written from.
nlohmann::ordered_json settings_info_record(const DesktopSettingsInfo& info);
// The record's compact JSON.
std::string encode_settings_info(const DesktopSettingsInfo& info);

// The script that tells a page of new settings.
std::string settings_changed_script(const DesktopSettingsInfo& info);

}  // namespace zvk

#pragma once

// A change of the three settings switches, as the page, the tray and the engine ask for it.

#include <optional>

#include <nlohmann/json.hpp>

#include "client/state/desktop_settings.h"
#include "support/result.h"

namespace zvk {

struct DesktopSettingsPatch {
  std::optional<bool> startWithWindows;
  std::optional<bool> startMinimized;
  std::optional<bool> closeToTray;

  friend bool operator==(const DesktopSettingsPatch&, const DesktopSettingsPatch&) = default;
};

// The patch rules, in this order: a given startWithWindows is set and, when now false, clears
// startMinimized; a given startMinimized holds only while startWithWindows (as it now stands) is true;
// a given closeToTray is set. lastRoute is never touched.
void patch_desktop_settings(DesktopSettings& settings, const DesktopSettingsPatch& patch);

// The record reader's two forms: an object by exact key names (null or absent: not given; other keys
// ignored) or an array of exactly three booleans or nulls. Any other value, a member of another kind or
// an array of another length fails with the record reader's text; nothing is applied then.
Result<DesktopSettingsPatch> decode_settings_patch(const nlohmann::json& value);

}  // namespace zvk

/*
 * Turns the settings into the answer the page and the engine receive. That answer is the three
 * switches plus the platform name, always marked available, with lastRoute dropped. It is written
 * as an ordered record, then as compact JSON, then placed inside a script that dispatches the
 * settings-changed event on the page's window.
 */
#include "client/settings/settings_info.h"

#include "context/platform_identity.h"
#include "support/json_writer.h"

namespace zvk {

DesktopSettingsInfo make_desktop_settings_info(const DesktopSettings& settings) {
  return DesktopSettingsInfo{
      .available = true,
      .platform = std::string(platform::kPlatformName),
      .startWithWindows = settings.startWithWindows,
      .startMinimized = settings.startMinimized,
      .closeToTray = settings.closeToTray,
  };
}

nlohmann::ordered_json settings_info_record(const DesktopSettingsInfo& info) {
  return RecordWriter()
      .field("available", info.available)
      .field("platform", info.platform)
      .field("startWithWindows", info.startWithWindows)
      .field("startMinimized", info.startMinimized)
      .field("closeToTray", info.closeToTray)
      .value();
}

std::string encode_settings_info(const DesktopSettingsInfo& info) {
  // Cannot fail: the platform word is plain ASCII and the rest are booleans.
  return write_json_compact(settings_info_record(info)).value_or("{}");
}

std::string settings_changed_script(const DesktopSettingsInfo& info) {
  // The compact JSON is spliced in as an object literal, so the event detail holds the same
  // members, in the same order, as the record.
  return "window.dispatchEvent(new CustomEvent('zvk-desktop-settings-changed', { detail: " +
         encode_settings_info(info) + " }));";
}

}  // namespace zvk

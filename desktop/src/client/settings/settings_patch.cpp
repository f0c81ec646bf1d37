/*
 * Applies a switches patch to the settings, and decodes that patch from JSON through the record
 * reader.
 */
#include "client/settings/settings_patch.h"

#include "support/record_reader.h"

namespace zvk {

void patch_desktop_settings(DesktopSettings& settings, const DesktopSettingsPatch& patch) {
  if (patch.startWithWindows) {
    settings.startWithWindows = *patch.startWithWindows;
    if (!settings.startWithWindows) settings.startMinimized = false;
  }
  // This reads startWithWindows after the step above. So a patch {startWithWindows: false,
  // startMinimized: true} leaves startMinimized false.
  if (patch.startMinimized) settings.startMinimized = settings.startWithWindows && *patch.startMinimized;
  if (patch.closeToTray) settings.closeToTray = *patch.closeToTray;
}

Result<DesktopSettingsPatch> decode_settings_patch(const nlohmann::json& value) {
  RecordReader r(value, "struct DesktopSettingsPatch", "struct DesktopSettingsPatch with 3 elements");
  DesktopSettingsPatch patch;
  patch.startWithWindows = r.field<std::optional<bool>>("startWithWindows");
  patch.startMinimized = r.field<std::optional<bool>>("startMinimized");
  patch.closeToTray = r.field<std::optional<bool>>("closeToTray");
  // Any reading error is reported here, and the partly filled patch is then not returned.
  ZVK_TRY(r.finish());
  return patch;
}

}  // namespace zvk

#pragma once

// The settings store: the one live copy of the settings in DesktopState, the file that mirrors it, and
// the one road by which a switch changes (apply_settings_patch), keeping the start-at-login entry, the
// file and, through the settings listeners, the tray menu and every open page in step.
//
// Saves take turns through a lock of the store's own (never held together with a DesktopState lock by
// anyone but the save itself), and each save writes the settings as they stand in memory when its turn
// comes: two changes saved at once from different threads therefore end with the newer one on disk, and
// the file is replaced in one step, never rewritten in place.

#include <filesystem>
#include <string>
#include <string_view>

#include "client/settings/settings_file.h"
#include "client/settings/settings_info.h"
#include "client/settings/settings_patch.h"
#include "client/state/desktop_settings.h"
#include "client/state/desktop_state.h"
#include "shell/app.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kSettingsKeptOffMain =
    "Unable to keep desktop settings: a patch made off the main thread must be of the application's own "
    "desktop state";

// "desktop-settings.json" in the roaming application folder, or "Unable to resolve desktop settings
// directory: " and the cause.
Result<std::filesystem::path> desktop_settings_path(const shell::App& app);

// The settings of the file; the defaults on any problem. Reports nothing.
DesktopSettings load_desktop_settings(const shell::App& app);

// Writes the newest settings of `state` in the store's save turn; `copy` (the settings a caller has just
// changed) stands in only when the settings lock is poisoned.
Status save_newest_desktop_settings(const shell::App& app, DesktopState& state, const DesktopSettings& copy);

// The patch applied under the settings lock, then (lock released) the start-at-login entry when the
// patch names startWithWindows, the file, and the announcement to the settings listeners (the tray menu,
// then the page event). Gives the patched copy, or the first failure's sentence (the settings in memory
// stay patched).
//
// Any thread: the main thread (the page's command, the tray menu) and the engine's request threads call
// it. The patch is made where it is called; the entry, the file and the listeners follow it on the main
// thread (waited for with the main thread's bound from elsewhere), with the newest settings. Off the main
// thread `state` must be the application's registered DesktopState, which that work holds; any other is
// refused with kSettingsKeptOffMain.
Result<DesktopSettings> apply_settings_patch(shell::App app, DesktopState& state,
                                             const DesktopSettingsPatch& patch);

// A copy of the settings in memory, or the settings lock text.
Result<DesktopSettings> read_desktop_settings(DesktopState& state);

// The settings in memory, or the defaults while the settings lock is poisoned.
DesktopSettings desktop_settings_or_defaults(DesktopState& state);

// The remembered route, normalised; the default route when there is no usable one or the settings lock
// is poisoned.
std::string remembered_route(DesktopState& state);

// Remembers `route` (already normalised) as the last route and saves the settings when it differs from
// the one remembered. Fails with the settings lock text or the save's sentence.
Status remember_route(const shell::App& app, DesktopState& state, const std::string& route);

// The command desktop_settings_get: the three switches, read under the settings lock.
Result<DesktopSettingsInfo> desktop_settings_get(DesktopState& state);

// The command desktop_settings_set: apply_settings_patch and its answer.
Result<DesktopSettingsInfo> desktop_settings_set(shell::App app, DesktopState& state,
                                                 const DesktopSettingsPatch& patch);

// Evaluates the page event "zvk-desktop-settings-changed" in every web view of the application.
void send_settings_changed(const shell::App& app, const DesktopSettingsInfo& info);

// The settings listener that sends the page event; it never fails.
Status send_settings_changed_to_pages(const shell::App& app, DesktopState& state,
                                      const DesktopSettings& settings);

}  // namespace zvk

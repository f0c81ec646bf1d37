#pragma once

// The subsystems that follow the settings (the tray menu, the open pages) hear of every applied patch
// through listeners registered once at set-up, so that the store knows none of them. They are told in
// the order of registration; the first failure ends the announcement with its sentence.

#include <functional>
#include <string_view>
#include <vector>

#include "client/state/desktop_settings.h"
#include "client/state/desktop_state.h"
#include "shell/app.h"
#include "support/result.h"

namespace zvk {

using SettingsListener =
    std::function<Status(const shell::App& app, DesktopState& state, const DesktopSettings& settings)>;

struct SettingsListeners {
  static constexpr std::string_view kManagedTypeName = "zvk_quorvel_desktop::SettingsListeners";
  std::vector<SettingsListener> in_order;
};

// The first list registered stays; a later one is discarded (false).
bool register_settings_listeners(const shell::App& app, std::vector<SettingsListener> listeners);

// Tells every registered listener of the patched `settings`, in order; without a list, nobody.
Status announce_settings_change(const shell::App& app, DesktopState& state, const DesktopSettings& settings);

}  // namespace zvk

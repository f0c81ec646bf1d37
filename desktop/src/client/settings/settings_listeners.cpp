/*
 * Keeps the ordered listener list as managed application state and walks it after each settings
 * change.
 */
#include "client/settings/settings_listeners.h"

#include <memory>
#include <utility>

namespace zvk {

bool register_settings_listeners(const shell::App& app, std::vector<SettingsListener> listeners) {
  return app.manage(std::make_shared<SettingsListeners>(SettingsListeners{std::move(listeners)}));
}

Status announce_settings_change(const shell::App& app, DesktopState& state, const DesktopSettings& settings) {
  std::shared_ptr<SettingsListeners> listeners = app.try_state<SettingsListeners>();
  // No registered list means there is nobody to tell, which counts as success.
  if (!listeners) return ok_status();
  for (const SettingsListener& listener : listeners->in_order)
    ZVK_TRY(listener(app, state, settings));
  return ok_status();
}

}  // namespace zvk

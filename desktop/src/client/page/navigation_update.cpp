#include "client/page/navigation_update.h"

#include "client/routes/routes.h"
#include "client/settings/settings_store.h"
#include "support/record_reader.h"

namespace zvk {

Result<DesktopNavigationUpdate> decode_navigation_update(const nlohmann::json& value) {
  RecordReader r(value, "struct DesktopNavigationUpdate", "struct DesktopNavigationUpdate with 1 element");
  DesktopNavigationUpdate update;
  update.route = r.field<std::string>("route");
  ZVK_TRY(r.finish());
  return update;
}

Status desktop_navigation_update(const shell::App& app, DesktopState& state,
                                 const DesktopNavigationUpdate& update) {
  if (!is_auth_route(update.route)) {
    // Cleared even when the lock is poisoned: the member holds no invariant worth keeping.
    auto locked = state.sign_in_window.lock();
    *locked.guard = std::nullopt;
  }
  auto route = normalize_route(update.route);
  if (!route) return ok_status();
  DesktopSettings copy;
  {
    ZVK_TRY_ASSIGN(auto settings, state.desktop_settings.lock_or(kDesktopSettingsUnavailable));
    if (settings->lastRoute == *route) return ok_status();
    settings->lastRoute = *route;
    copy = *settings;
  }
  return save_newest_desktop_settings(app, state, copy);
}

}  // namespace zvk

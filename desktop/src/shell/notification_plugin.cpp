/*
 * Keeps the App given at initialize; show hands run_on_main a job that calls the backend's
 * show_notification with the app identifier and returns its result.
 */
#include "shell/notification_plugin.h"

#include <utility>

#include "shell/app_core.h"

namespace zvk::shell {

Status NotificationPlugin::initialize(App& app, const nlohmann::json&) {
  app_ = app;
  return {};
}

Status NotificationPlugin::show(Notification notification) {
  App app = app_;
  return app.runtime().run_on_main([app, notification = std::move(notification)]() {
    return app.core().backend().show_notification(app.identifier(), notification);
  });
}

}  // namespace zvk::shell

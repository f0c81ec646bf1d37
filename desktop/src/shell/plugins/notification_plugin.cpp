/*
 * Shows a notification from any thread. The notification and done are moved into a job for the
 * main thread, which passes the backend a sender built from product name and identifier. The job
 * is mutable so done can be moved on.
 */
#include "shell/plugins/notification_plugin.h"

#include <utility>

#include "shell/app_core.h"

namespace zvk::shell {

Status NotificationPlugin::initialize(App& app, const nlohmann::json&) {
  app_ = app;
  return {};
}

void NotificationPlugin::show(Notification notification, std::function<void(Status)> done) {
  App app = app_;
  app.runtime().run_or_post_to_main(
      [app, notification = std::move(notification), done = std::move(done)]() mutable {
        app.core().backend().show_notification(
            NotificationSender{app.core().context().product_name, app.identifier()}, notification,
            std::move(done));
      });
}

}  // namespace zvk::shell

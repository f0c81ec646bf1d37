/*
 * Decodes the page's notification record, cleans both texts and passes them to the notification
 * plug-in. desktop_notification_show reports through `done`: at once for an empty title or missing
 * plug-in, otherwise from the plug-in's callback, with a plug-in failure wrapped under its own
 * sentence.
 */
#include "client/links/notifications.h"

#include "shell/plugins/plugins.h"
#include "support/record_reader.h"
#include "support/text.h"

namespace zvk {

Result<DesktopNotification> decode_desktop_notification(const nlohmann::json& value) {
  RecordReader reader(value, "struct DesktopNotification", "struct DesktopNotification with 2 elements");
  DesktopNotification notification;
  notification.title = reader.field<std::string>("title");
  notification.body = reader.field<std::string>("body");
  ZVK_TRY(reader.finish());
  return notification;
}

std::string clean_notification_text(std::string_view text, std::size_t max_characters) {
  // Trimming comes before cutting, so leading spaces never use up the limit; for example, "  hi  "
  // with a limit of 1 gives "h".
  return std::string(prefix_scalar_values(trim_white_space(text), max_characters));
}

void desktop_notification_show(const shell::App& app, const DesktopNotification& notification,
                               std::function<void(Status)> done) {
  std::string title = clean_notification_text(notification.title, kNotificationTitleMaxCharacters);
  // The title is checked after cleaning, so a title made only of white space counts as missing. An
  // empty body is allowed.
  if (title.empty()) {
    done(Error(std::string(kNotificationNeedsTitle)));
    return;
  }
  auto* plugin = app.plugin<shell::NotificationPlugin>();
  if (plugin == nullptr) {
    done(Error::caused("Desktop notification failed", "the notification plug-in is not registered"));
    return;
  }
  shell::Notification shown;
  shown.title = std::move(title);
  // Plain text: the backend escapes it for a notification server that reads markup in bodies.
  shown.body = clean_notification_text(notification.body, kNotificationBodyMaxCharacters);
  // `done` is moved into the plug-in's callback and must not be used here afterwards. A plug-in
  // error becomes the cause under "Desktop notification failed".
  plugin->show(std::move(shown), [done = std::move(done)](Status shown_status) {
    if (!shown_status) {
      done(Error::caused("Desktop notification failed", shown_status.error()));
      return;
    }
    done(ok_status());
  });
}

}  // namespace zvk

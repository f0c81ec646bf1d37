#include "shell/gtk/desktop_notifier.h"

#include <libnotify/notify.h>

#include "shell/gtk/gobject_ptr.h"

namespace zvk::shell::gtk {

Status show_desktop_notification(const std::string& app_name, const std::string& title,
                                 const std::string& body, const std::string& icon_name) {
  if (!notify_is_initted() && !notify_init(app_name.c_str())) {
    return Error("The notification library could not start");
  }
  GObjectPtr<NotifyNotification> notification = adopt(
      notify_notification_new(title.c_str(), body.c_str(), icon_name.empty() ? nullptr : icon_name.c_str()));
  GError* raw = nullptr;
  if (!notify_notification_show(notification.get(), &raw)) {
    GErrorPtr error(raw);
    return Error(error_text(error.get()));
  }
  return ok_status();
}

}  // namespace zvk::shell::gtk

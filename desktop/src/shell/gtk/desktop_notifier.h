#pragma once

// Desktop notifications through libnotify (org.freedesktop.Notifications on the session bus).

#include <string>

#include "support/result.h"

namespace zvk::shell::gtk {

// Main thread. `app_name` is given to libnotify once, at the first notification. The error text is
// libnotify's (for instance when no notification service answers on the bus).
Status show_desktop_notification(const std::string& app_name, const std::string& title,
                                 const std::string& body, const std::string& icon_name);

}  // namespace zvk::shell::gtk

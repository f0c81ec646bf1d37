#pragma once

// Desktop notifications through libnotify (org.freedesktop.Notifications on the session bus).

#include <string>
#include <string_view>

#include "support/result.h"

namespace zvk::shell::gtk {

// `app_name` is given to libnotify once, at the first notification. The title and body are
// plain text: the body is escaped for a server that reads markup in it (capability "body-markup") and
// sent as given to one that does not. The error text is libnotify's (for instance when no notification
// service answers on the bus).
Status show_desktop_notification(const std::string& app_name, const std::string& title,
                                 const std::string& body, const std::string& icon_name);

// The text as a markup-reading server shows it unchanged: "&", "<" and ">" as entities.
std::string escape_body_markup(std::string_view text);

}  // namespace zvk::shell::gtk

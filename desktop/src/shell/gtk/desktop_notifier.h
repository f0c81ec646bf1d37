#pragma once

// Desktop notifications: org.freedesktop.Notifications on the session bus, spoken to without waiting.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zvk::shell::gtk {

// How long a notification may take, from asking the server what it reads to its answer.
inline constexpr std::chrono::milliseconds kNotificationBound{4000};

// Shows a notification from `app_name`. The title and body are plain text: the body is escaped for a
// server that reads markup in it (capability "body-markup") and sent as given to one that does not.
// Main thread; returns at once. `done` runs once, from the main loop: when the server has answered, or
// with "The notification server did not answer within 4 seconds" when the bound passed first; other
// errors are the bus's.
void show_desktop_notification(const std::string& app_name, const std::string& title, const std::string& body,
                               const std::string& icon_name, std::function<void(Status)> done,
                               std::chrono::milliseconds bound = kNotificationBound);

// The text as a markup-reading server shows it unchanged: "&", "<" and ">" as entities.
std::string escape_body_markup(std::string_view text);

}  // namespace zvk::shell::gtk

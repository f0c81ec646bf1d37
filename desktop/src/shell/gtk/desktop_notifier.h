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

// One notification as the server gets it. The server shows `app_name` as the sender and `app_icon` (an
// icon name of the theme, or an absolute file path) beside it; `desktop_entry` (the desktop file's name
// without ".desktop") lets it tie the notification to the application's launcher and settings.
struct OutgoingNotification {
  std::string app_name;
  std::string app_icon;
  std::string desktop_entry;  // empty: no "desktop-entry" hint
  std::string title;
  std::string body;
};

// Shows `notification`. The title and body are plain text: the body is escaped for a server that reads
// markup in it (capability "body-markup") and sent as given to one that does not. Main thread; returns at
// once. `done` runs once, from the main loop: when the server has answered, or with "The notification
// server did not answer within 4 seconds" when the bound passed first; other errors are the bus's.
void show_desktop_notification(OutgoingNotification notification, std::function<void(Status)> done,
                               std::chrono::milliseconds bound = kNotificationBound);

// The text as a markup-reading server shows it unchanged: "&", "<" and ">" as entities.
std::string escape_body_markup(std::string_view text);

}  // namespace zvk::shell::gtk

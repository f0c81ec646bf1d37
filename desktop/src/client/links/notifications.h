#pragma once

// Desktop notifications raised by the web application: the texts cleaned and limited, then handed to the
// shell's notification plug-in.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::size_t kNotificationTitleMaxCharacters = 120;
inline constexpr std::size_t kNotificationBodyMaxCharacters = 400;
inline constexpr std::string_view kNotificationNeedsTitle = "A desktop notification needs a title";

struct DesktopNotification {
  std::string title;
  std::string body;
  friend bool operator==(const DesktopNotification&, const DesktopNotification&) = default;
};

// The record reader's object or two-element array form; both texts are required.
Result<DesktopNotification> decode_desktop_notification(const nlohmann::json& value);

// Trimmed of white space, then cut to its first `max_characters` characters (Unicode scalar values).
std::string clean_notification_text(std::string_view text, std::size_t max_characters);

// Any thread. `done` runs once: at once for a notification refused here, else on the main thread with
// the plug-in's answer.
void desktop_notification_show(const shell::App& app, const DesktopNotification& notification,
                               std::function<void(Status)> done);

}  // namespace zvk

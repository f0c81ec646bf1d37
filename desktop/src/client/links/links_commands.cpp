/*
 * Connects the page's commands to the link and notification operations. Each reads its arguments
 * from the call, turns a failure into the call's rejection sentence and answers "null" on success.
 */
#include "client/links/links_commands.h"

#include "client/links/external_links.h"
#include "client/links/notifications.h"
#include "shell/arguments.h"

namespace zvk {

Result<std::string> run_desktop_browser_open_url(shell::CommandCall& call) {
  // A missing or non-string url, or a URL refused or left unopened, propagates as the command's
  // error.
  ZVK_TRY_ASSIGN(std::string url, shell::arg_string(call, "url"));
  ZVK_TRY(desktop_browser_open_url(call.app, url));
  return std::string("null");
}

void answer_desktop_notification_show(shell::CommandCall& call) {
  auto notification =
      shell::arg_record<DesktopNotification>(call, "notification", decode_desktop_notification);
  if (!notification) {
    call.reply.reject(std::string_view(notification.error().sentence()));
    return;
  }
  // The reply is captured by copy so the call can still be answered after this function has
  // returned.
  desktop_notification_show(call.app, *notification, [reply = call.reply](Status shown) mutable {
    if (shown) {
      reply.resolve("null");
    } else {
      reply.reject(std::string_view(shown.error().sentence()));
    }
  });
}

}  // namespace zvk

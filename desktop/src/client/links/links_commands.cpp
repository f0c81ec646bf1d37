#include "client/links/links_commands.h"

#include "client/links/external_links.h"
#include "client/links/notifications.h"
#include "shell/arguments.h"

namespace zvk {

Result<std::string> run_desktop_browser_open_url(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(std::string url, shell::arg_string(call, "url"));
  ZVK_TRY(desktop_browser_open_url(call.app, url));
  return std::string("null");
}

Result<std::string> run_desktop_notification_show(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(DesktopNotification notification,
                 shell::arg_record<DesktopNotification>(call, "notification", decode_desktop_notification));
  ZVK_TRY(desktop_notification_show(call.app, notification));
  return std::string("null");
}

}  // namespace zvk

/*
 * Decides which main-window downloads may go ahead and announces finished ones through the desktop
 * notification path.
 */
#include "client/navigation/downloads.h"

#include "client/links/notifications.h"
#include "support/console.h"
#include "support/url.h"

namespace zvk {

bool may_download(const NavigationPolicy& policy, const shell::DownloadRequest& request) {
  if (request.top_frame) return true;
  auto url = Url::parse(request.url);
  if (!url) return false;
  // A blob's origin is that of the document that made it.
  if (url->scheme() == "blob") url = Url::parse(url->pathname());
  return url && is_app_url(policy, *url);
}

bool handle_download(const NavigationPolicy& policy, const shell::DownloadRequest& request) {
  if (may_download(policy, request)) return true;
  write_stderr_line(std::string(kDownloadRefusedLine) + request.url);
  return false;
}

void announce_download(const shell::App& app, const std::string& path) {
  // The empty callback discards the outcome, so a missing plug-in or a failed notification passes
  // silently.
  desktop_notification_show(app, DesktopNotification{std::string(kDownloadSavedTitle), "Saved as " + path},
                            [](Status) {});
}

}  // namespace zvk

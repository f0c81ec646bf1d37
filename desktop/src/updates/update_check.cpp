/*
 * Runs the update check. It refuses the main thread and returns the install-running status while
 * the install flag is raised. Otherwise it builds the endpoint from the client's web origin,
 * configures an updater from the registered plug-in and asks it once for an update. The result,
 * even when nothing is found, replaces the pending update under its lock, so a later install sees
 * only the latest check.
 */
#include <string>

#include "context/static_config.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "shell/runtime.h"
#include "support/text.h"
#include "support/url.h"
#include "updates/update_install.h"
#include "updates/updates.h"

namespace zvk {

Status off_main_thread(const shell::App& app) {
  // Every step blocks on the network or another process; the main thread must keep the window alive.
  if (app.runtime().on_main_thread()) return Error("Desktop updates cannot run on the main thread");
  return {};
}

Result<bool> update_install_running(const UpdateClient& client) {
  ZVK_TRY_ASSIGN(auto flag, client.update_installing.lock_or(kUpdateInstallingUnavailable));
  return *flag;
}

Result<Url> desktop_update_endpoint(std::string web_url) {
  // Trailing slashes are trimmed before the endpoint path is appended, so an origin given with or
  // without them yields the same URL.
  std::string text(without_trailing_slashes(web_url));
  text.append(kUpdateEndpointPath);
  auto url = Url::parse(text);
  if (!url) return Error("Desktop update endpoint is invalid: invalid URL");
  return std::move(*url);
}

Result<bool> check_for_desktop_update(const shell::App& app, const UpdateClient& client) {
  // An empty origin callback is an error here rather than a skipped check.
  if (!client.web_origin) return Error("Unable to prepare desktop update check: no web origin was given");
  ZVK_TRY_ASSIGN(std::string web_url, client.web_origin());
  ZVK_TRY_ASSIGN(Url endpoint, desktop_update_endpoint(std::move(web_url)));
  auto* plugin = app.plugin<shell::UpdaterPlugin>();
  if (plugin == nullptr) {
    return Error("Unable to prepare desktop update check: the updater plug-in is not registered");
  }
  shell::UpdaterBuilder builder = plugin->builder();
  if (Status set = builder.endpoints({endpoint}); !set) {
    return Error::caused("Unable to configure desktop update check", set.error());
  }
  // The hook holds its own handle: the updater calls it from the install, after this check has returned.
  builder.on_before_exit([app, stop = client.stop_engine] {
    if (stop) stop(app);
  });
  auto updater = builder.build();
  if (!updater) return Error::caused("Unable to prepare desktop update check", updater.error());
  auto checked = updater->check();
  if (!checked) return Error::caused("Unable to check for desktop updates", checked.error());
  // Storing an empty result clears any update left from an earlier check. The lock is held only
  // for this assignment.
  std::optional<shell::Update> found = std::move(checked).value();
  const bool available = found.has_value();
  {
    ZVK_TRY_ASSIGN(auto pending, client.pending_update.lock_or(kPendingUpdateUnavailable));
    *pending = std::move(found);
  }
  return available;
}

Result<DesktopUpdateStatus> run_engine_update_check(const shell::App& app, const UpdateClient& client) {
  ZVK_TRY(off_main_thread(app));
  ZVK_TRY_ASSIGN(const bool installing, update_install_running(client));
  if (installing) return install_running_status();
  ZVK_TRY_ASSIGN(const bool found, check_for_desktop_update(app, client));
  // The fields are available, checked and installing; a finished check never reports an install in
  // progress.
  return DesktopUpdateStatus{found, true, false, std::string(found ? kUpdateAvailableText : kUpToDateText)};
}

}  // namespace zvk

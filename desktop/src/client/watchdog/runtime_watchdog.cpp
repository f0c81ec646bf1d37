/*
 * Reloads the main window when the page's heartbeat falls silent. A loop sleeps for a check
 * interval, then decides under the watchdog_record lock whether a reload is due and records it.
 * Only after releasing that lock does it navigate the window to the chosen route.
 */
#include "client/watchdog/runtime_watchdog.h"

#include <limits>
#include <memory>

#include "client/page/origins.h"
#include "client/routes/routes.h"
#include "client/state/desktop_state.h"
#include "client/watchdog/watchdog_route.h"
#include "client/window/main_window.h"
#include "context/builtin_origins.h"
#include "context/static_config.h"
#include "shell/runtime.h"
#include "shell/window.h"
#include "support/url.h"

namespace zvk {
namespace {

std::chrono::steady_clock::duration elapsed(MonotonicInstant since, MonotonicInstant now) {
  // Clamps to zero when the instant lies after now, so a later stamp never counts as silence.
  return since > now ? std::chrono::steady_clock::duration::zero() : now - since;
}

void reload_main_window(const shell::App& app, const std::string& route) {
  std::shared_ptr<shell::Window> window = app.get_window(kMainWindowLabel);
  if (!window) return;
  Result<std::string> web = resolve_web_url();
  // A web URL that cannot be resolved falls back to the built-in origin; a joined URL that does
  // not parse skips the reload.
  std::string base = web.ok() ? *web : std::string(kBuiltinWebOrigin);
  std::optional<Url> url = Url::parse(join_url_path(base, route));
  if (!url) return;
  (void)window->show();
  (void)window->unminimize();
  // The window is shown, unminimized and re-maximized before navigating; failures of these steps
  // are ignored.
  restore_pending_maximize(app, *window);
  (void)window->navigate(url->href());
}

}  // namespace

std::optional<std::string> take_due_watchdog_reload(RuntimeWatchdogRecord& record, MonotonicInstant now) {
  // active must be exactly true; an unset or false flag, or no heartbeat yet, means no reload.
  if (record.active != true || !record.lastHeartbeat) return std::nullopt;
  if (elapsed(*record.lastHeartbeat, now) < kWatchdogSilenceLimit) return std::nullopt;
  // Even when the heartbeat has been silent past the limit, a recovery within the spacing makes it
  // wait.
  if (record.lastRecovery && elapsed(*record.lastRecovery, now) < kWatchdogReloadSpacing) return std::nullopt;

  std::string route = watchdog_reload_route(record.route);
  record.lastRecovery = now;
  record.lastReloadRoute = route;
  // The count stops at the maximum rather than wrapping to zero.
  if (record.reloadCount != std::numeric_limits<std::uint64_t>::max()) ++record.reloadCount;
  return route;
}

void check_runtime_watchdog(const shell::App& app, DesktopState& state) {
  std::optional<std::string> route;
  {
    auto record = state.watchdog_record.lock();
    // A poisoned record skips this check.
    if (record.poisoned) return;
    route = take_due_watchdog_reload(*record.guard, app.runtime().now());
  }
  // The lock was released at the end of the block, so navigating never holds it.
  if (route) reload_main_window(app, *route);
}

asio::awaitable<void> run_runtime_watchdog(shell::App app, std::shared_ptr<DesktopState> state) {
  for (;;) {
    auto pause = app.runtime().sleep_for(kWatchdogCheckInterval);
    co_await std::move(pause);
    // With a null state the loop only sleeps.
    if (state) check_runtime_watchdog(app, *state);
  }
}

}  // namespace zvk

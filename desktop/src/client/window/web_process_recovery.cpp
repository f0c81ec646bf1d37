/*
 * Reloads the main window after its web process ends, spacing the reloads by a back-off. Each end
 * asks WebProcessBackoff for a delay and logs it, and, if no reload is waiting, posts one to the
 * main thread after that delay. The posted task holds only a weak reference, so it does nothing
 * once the recovery object is gone; otherwise it navigates to the URL of the remembered route.
 */
#include "client/window/web_process_recovery.h"

#include <iterator>

#include "client/page/origins.h"
#include "client/routes/routes.h"
#include "client/settings/settings_store.h"
#include "client/state/desktop_state.h"
#include "context/static_config.h"
#include "shell/runtime.h"
#include "support/console.h"
#include "support/url.h"

namespace zvk {

WebProcessBackoff::Clock::duration WebProcessBackoff::next_delay(Clock::time_point now) {
  constexpr std::size_t steps = std::size(kWebProcessReloadDelays);
  // The last end was followed by a reload after its delay; a process that lived long enough since then
  // is well again.
  if (last_end_ && now - *last_end_ > kWebProcessReloadDelays[step_] + kWebProcessHealthyAfter)
    step_ = 0;
  else if (last_end_ && step_ + 1 < steps)
    ++step_;
  last_end_ = now;
  return kWebProcessReloadDelays[step_];
}

std::optional<std::string> last_route_url(DesktopState* state) {
  const std::string route = state ? remembered_route(*state) : std::string(kDefaultRoute);
  Result<std::string> web = resolve_web_url();
  // There is no URL when the web URL cannot be resolved or the joined text does not parse; the
  // reload then skips navigation.
  if (!web) return std::nullopt;
  std::optional<Url> url = Url::parse(join_url_path(*web, route));
  if (!url) return std::nullopt;
  return url->href();
}

void WebProcessRecovery::handle(const shell::App& app, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::WebProcessEnded) return;
  auto delay = backoff_.next_delay(app.runtime().now());
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay).count();
  write_stderr_line("ZVK Quorvel: the page's web process " + event.ended_because +
                    "; loading the page again in " + std::to_string(seconds) + " s");
  // The delay is computed and logged for every end, so the back-off advances even when this end
  // posts no reload.
  if (reload_waiting_) return;  // one reload at a time
  reload_waiting_ = true;
  std::weak_ptr<WebProcessRecovery> weak = shared_from_this();
  app.runtime().post_to_main_after(delay, [weak, app]() {
    auto recovery = weak.lock();
    if (!recovery) return;
    // Cleared before navigating, so an end during the new load can post the next reload.
    recovery->reload_waiting_ = false;
    auto window = app.get_window(kMainWindowLabel);
    if (!window) return;
    if (auto url = last_route_url(recovery->state_.get())) (void)window->navigate(*url);
  });
}

}  // namespace zvk

/*
 * Connects the shell's main-window events to the navigation policy. decide_navigation passes the
 * sign-in time kept in DesktopState to classify_navigation through update_sign_in_window and
 * stores the returned time; query_navigation only reads it. handle_navigation acts on the
 * decision. handle_page_load replaces a failed load of the platform's pages with an error page
 * that retries the remembered route, and handle_new_window always denies.
 */
#include "client/navigation/navigation_handlers.h"

#include <optional>
#include <string>

#include "client/links/external_links.h"
#include "client/page/origins.h"
#include "client/routes/routes.h"
#include "client/settings/settings_store.h"
#include "client/state/desktop_state.h"
#include "client/state/sign_in_window.h"
#include "engine/engine.h"
#include "support/console.h"

namespace zvk {
namespace {

std::string last_route(DesktopState* state) {
  return state ? remembered_route(*state) : std::string(kDefaultRoute);
}

}  // namespace

NavigationDecision decide_navigation(DesktopState* state, const NavigationPolicy& policy, const Url& url,
                                     MonotonicInstant now) {
  // Without a state no earlier time is given and the new one is discarded, so the sign-in window
  // never stays open from one navigation to the next.
  if (!state) return classify_navigation(policy, std::nullopt, url, now).decision;
  return update_sign_in_window(*state, [&](std::optional<MonotonicInstant>& time) {
    ClassifiedNavigation classified = classify_navigation(policy, time, url, now);
    // The time is written back on every call, which also closes the window: an app page or an
    // expired window returns no time.
    time = classified.sign_in_time;
    return classified.decision;
  });
}

NavigationDecision decide_navigation(DesktopState* state, const NavigationPolicy& policy, const Url& url) {
  return decide_navigation(state, policy, url, default_clock().now_monotonic());
}

bool query_navigation(DesktopState* state, const NavigationPolicy& policy, const Url& url) {
  // The time is read but never written, so asking about a sub-frame's navigation cannot open or
  // close the sign-in window.
  std::optional<MonotonicInstant> time = state ? read_sign_in_window(*state) : std::nullopt;
  return classify_navigation(policy, time, url, default_clock().now_monotonic()).decision ==
         NavigationDecision::Show;
}

bool handle_navigation(const shell::App& app, DesktopState* state, const NavigationPolicy& policy,
                       const Url& url) {
  switch (decide_navigation(state, policy, url)) {
    case NavigationDecision::Show:
      return true;
    case NavigationDecision::OpenOutside:
      open_link_outside(app, url);
      return false;
    case NavigationDecision::Block:
      write_stderr_line(kNavigationBlockedLine);
      return false;
  }
  // Reached only for a value outside the three enumerators, which is refused.
  return false;
}

void handle_page_load(const shell::App& app, DesktopState* state, const NavigationPolicy& policy,
                      shell::Window& window, const shell::PageLoad& load, LoadFailures* failures) {
  switch (load.kind) {
    case shell::PageLoadKind::Started:
      return;  // handle_navigation decided the navigation before it started
    case shell::PageLoadKind::Finished:
      request_engine_manifest_check(app);
      return;
    case shell::PageLoadKind::Failed:
      break;
  }
  auto url = Url::parse(load.url);
  if (!url) return;  // the shell reports only URLs it has parsed; nothing to decide otherwise
  if (is_shell_local_url(*url) || !is_app_url(policy, *url)) return;  // the platform's own pages only
  // Without a counter every failure counts as the first, so the retry delay never grows.
  const unsigned in_a_row = failures ? failures->count(default_clock().now_monotonic()) : 1;
  std::string retry = load.url;
  // The web origin joined with the remembered route. If the web URL cannot be resolved or the join
  // does not parse, the failed URL itself is retried.
  if (auto web = resolve_web_url()) {
    if (auto target = Url::parse(join_url_path(*web, last_route(state)))) retry = target->href();
  }
  (void)window.load_html(load_error_page(load.url, load.error, retry, load_retry_delay(in_a_row)), load.url);
}

void return_to_last_route(const shell::App& app, DesktopState* state, shell::Window& window,
                          const Url& refused, NavigationDecision decision) {
  std::string route = last_route(state);
  if (auto web = resolve_web_url()) {
    // The window navigates only when the target parses. The refused URL is opened outside
    // afterwards, and a Block decision only returns.
    if (auto target = Url::parse(join_url_path(*web, route))) (void)window.navigate(target->href());
  }
  if (decision == NavigationDecision::OpenOutside) open_link_outside(app, refused);
}

shell::NewWindowResponse handle_new_window(const shell::App& app, const Url& url) {
  // The same validate-then-open sequence as open_link_outside, but with its own label and error
  // line. Deny is returned whether the opening worked or not.
  Status done = validate_external_url(url);
  if (done) done = open_in_browser(app, url.href(), kDesktopNewWindowLinkLabel);
  if (!done) write_stderr_line(kNewWindowFailedLine);
  return shell::NewWindowResponse::Deny;
}

}  // namespace zvk

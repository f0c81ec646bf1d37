#pragma once

// The main window's navigation, page-load and new-window handlers, and the way back to the last route
// after a refused load. The shell calls the handlers on the main thread.

#include <string_view>

#include "client/navigation/navigation_policy.h"
#include "client/state/desktop_state.h"
#include "client/window/load_error_page.h"
#include "shell/app.h"
#include "shell/window.h"
#include "support/url.h"

namespace zvk {

inline constexpr std::string_view kNavigationBlockedLine =
    "ZVK Quorvel blocked a navigation the app window does not show";
inline constexpr std::string_view kNewWindowFailedLine =
    "ZVK Quorvel blocked or failed to open a desktop new-window request";

// The handlers are given the DesktopState of the application at set-up; without one (nullptr) no sign-in
// time is kept and the last route is "/trade".

// classify_navigation with the sign-in time kept in `state`.
NavigationDecision decide_navigation(DesktopState* state, const NavigationPolicy& policy, const Url& url,
                                     MonotonicInstant now);
NavigationDecision decide_navigation(DesktopState* state, const NavigationPolicy& policy, const Url& url);

// Before each main-frame navigation and redirect: true lets it go on.
bool handle_navigation(const shell::App& app, DesktopState* state, const NavigationPolicy& policy,
                       const Url& url);

// Whether handle_navigation would let the main frame show `url` now; acts on nothing and keeps the
// sign-in window as it is (the navigation may be a sub-frame's, which is not asked).
bool query_navigation(DesktopState* state, const NavigationPolicy& policy, const Url& url);

// A started load is no second decision: the shell asked handle_navigation before the navigation started.
// A finished load asks the engine host for a manifest check; a failed load of the platform's own pages
// shows the load error page, which tries the last route again (`failures`, when given, makes its delay
// grow). Any other failed load keeps the web view's own error page.
void handle_page_load(const shell::App& app, DesktopState* state, const NavigationPolicy& policy,
                      shell::Window& window, const shell::PageLoad& load, LoadFailures* failures = nullptr);

// The window navigates to the web origin joined with the remembered route ("/trade" when there is no
// usable one); for OpenOutside the refused URL then goes to the system browser.
void return_to_last_route(const shell::App& app, DesktopState* state, shell::Window& window,
                          const Url& refused, NavigationDecision decision);

// Never opens a window: a valid outside URL goes to the system browser, even one of the app's origins.
shell::NewWindowResponse handle_new_window(const shell::App& app, const Url& url);

}  // namespace zvk

#pragma once

// The main window's navigation, page-load and new-window handlers, and the way back to the last route
// after a refused load. The shell calls the handlers on the main thread.

#include <string_view>

#include "client/navigation/navigation_policy.h"
#include "shell/app.h"
#include "shell/window.h"
#include "support/url.h"

namespace zvk {

inline constexpr std::string_view kNavigationBlockedLine =
    "ZVK Quorvel blocked a navigation the app window does not show";
inline constexpr std::string_view kNewWindowFailedLine =
    "ZVK Quorvel blocked or failed to open a desktop new-window request";

// classify_navigation with the sign-in time kept in DesktopState (none kept while it is not registered).
NavigationDecision decide_navigation(const shell::App& app, const NavigationPolicy& policy, const Url& url,
                                     MonotonicInstant now);
NavigationDecision decide_navigation(const shell::App& app, const NavigationPolicy& policy, const Url& url);

// Before each main-frame navigation and redirect: true lets it go on.
bool handle_navigation(const shell::App& app, const NavigationPolicy& policy, const Url& url);

// At load start a refused URL sends the window back to the last route; a finished load asks the engine
// host for a manifest check.
void handle_page_load(const shell::App& app, const NavigationPolicy& policy, shell::Window& window,
                      const shell::PageLoad& load);

// The window navigates to the web origin joined with the remembered route ("/trade" when there is no
// usable one); for OpenOutside the refused URL then goes to the system browser.
void return_to_last_route(const shell::App& app, shell::Window& window, const Url& refused,
                          NavigationDecision decision);

// Never opens a window: a valid outside URL goes to the system browser, even one of the app's origins.
shell::NewWindowResponse handle_new_window(const shell::App& app, const Url& url);

}  // namespace zvk

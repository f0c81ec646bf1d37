#pragma once

// What the main window shows: the platform's own pages, the payment checkout and the shell's local
// pages stay in the window; other http(s) pages and mail links go to the system browser; the rest is
// refused. One exception: once the window loads the API origin's identity-provider sign-in page, foreign
// https pages are shown for up to 600 seconds, until the window is back on the platform's pages.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "support/clock.h"
#include "support/url.h"

namespace zvk {

// The sign-in page on the API origin whose load opens the sign-in window.
inline constexpr std::string_view kSignInStartPath = "/auth/google/start";
inline constexpr std::chrono::seconds kSignInWindowLength{600};

struct NavigationPolicy {
  std::vector<UrlOrigin> app_origins;       // the web origin's, then the API origin's
  std::vector<UrlOrigin> checkout_origins;  // the built-in checkout's
  std::optional<Url> sign_in_start_url;     // API origin + kSignInStartPath
};

enum class NavigationDecision { Show = 0, OpenOutside = 1, Block = 2 };

struct ClassifiedNavigation {
  NavigationDecision decision = NavigationDecision::Block;
  std::optional<MonotonicInstant> sign_in_time;  // the sign-in window's new opening time; none: closed
  friend bool operator==(const ClassifiedNavigation&, const ClassifiedNavigation&) = default;
};

// The policy for the origins resolved now (an unresolvable web origin leaves both origins out).
NavigationPolicy build_navigation_policy();
// The same from given origins; an absent or unparsable origin adds nothing.
NavigationPolicy navigation_policy_for(const std::optional<std::string_view>& web_url,
                                       const std::optional<std::string_view>& api_url);

// The shell's local scheme with the host "localhost".
bool is_shell_local_url(const Url& url);
bool is_app_url(const NavigationPolicy& policy, const Url& url);
bool is_app_or_checkout_url(const NavigationPolicy& policy, const Url& url);

// The decision for `url` and the sign-in window's bookkeeping, given the window's opening time so far
// (`previous`) and the monotonic instant `now`. Pure: the caller keeps the time.
ClassifiedNavigation classify_navigation(const NavigationPolicy& policy,
                                         const std::optional<MonotonicInstant>& previous, const Url& url,
                                         MonotonicInstant now);

}  // namespace zvk

/*
 * Builds origin lists from the configured web and API URLs and classifies each main-window
 * navigation in two passes. keep_sign_in_window first works out the sign-in window's opening time,
 * then decide_by_scheme chooses Show, OpenOutside or Block by scheme and origin, taking into
 * account whether that window is open. Opaque origins never match. Nothing here keeps state; the
 * caller stores the returned time and passes it back on the next call.
 */
#include "client/navigation/navigation_policy.h"

#include <algorithm>
#include <string>

#include "client/links/external_links.h"
#include "client/page/origins.h"
#include "client/routes/routes.h"
#include "context/builtin_origins.h"
#include "shell/local_scheme.h"

namespace zvk {
namespace {

void add_origin(std::vector<UrlOrigin>& origins, std::string_view url_text) {
  // An unparsable text is skipped silently, leaving the list one origin shorter.
  if (auto url = Url::parse(url_text)) origins.push_back(url->origin());
}

// An opaque origin equals no other origin, not even an opaque one.
bool has_origin(const std::vector<UrlOrigin>& origins, const Url& url) {
  UrlOrigin origin = url.origin();
  if (origin.opaque) return false;
  return std::any_of(origins.begin(), origins.end(),
                     [&](const UrlOrigin& known) { return !known.opaque && known == origin; });
}

bool is_sign_in_start(const NavigationPolicy& policy, const Url& url) {
  if (!policy.sign_in_start_url) return false;
  const Url& start = *policy.sign_in_start_url;
  UrlOrigin origin = url.origin();
  // Only origin and path are compared, so the start page with any query or fragment also opens the
  // window.
  return !origin.opaque && origin == start.origin() && url.pathname() == start.pathname();
}

struct SignInBookkeeping {
  std::optional<MonotonicInstant> time;
  bool open = false;
};

SignInBookkeeping keep_sign_in_window(const NavigationPolicy& policy,
                                      const std::optional<MonotonicInstant>& previous, const Url& url,
                                      MonotonicInstant now) {
  // This check comes before the app-origin check because the start page lies on the API origin,
  // which would otherwise close the window. Each load of it restarts the count from now.
  if (is_sign_in_start(policy, url)) return {now, true};
  // Any page of the platform's own origins, or a shell-local page, closes the window.
  if (is_app_url(policy, url)) return {std::nullopt, false};
  if (previous) {
    // A stored instant later than now (it cannot be, on a monotonic clock) counts as no time passed.
    auto elapsed = now > *previous ? now - *previous : MonotonicInstant::duration::zero();
    // The cast truncates, so 599.9 s counts as 599 and the window stays open.
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= kSignInWindowLength) {
      return {std::nullopt, false};
    }
    // The original opening time is kept rather than now, so the 600 s run from the start page, not
    // from the latest foreign page.
    return {previous, true};
  }
  return {std::nullopt, false};
}

bool is_http_or_https(const Url& url) {
  return url.scheme() == "http" || url.scheme() == "https";
}

// Checks run in order. An http(s) URL with credentials or without a host is blocked before any
// origin check, so it is never shown or sent outside.
NavigationDecision decide_by_scheme(const NavigationPolicy& policy, const Url& url, bool sign_in_open) {
  const std::string& scheme = url.scheme();
  if (scheme == "mailto") return NavigationDecision::OpenOutside;
  if (is_http_or_https(url)) {
    if (!validate_external_url(url)) return NavigationDecision::Block;
    if (is_app_url(policy, url)) return NavigationDecision::Show;
    if (has_origin(policy.checkout_origins, url)) return NavigationDecision::Show;
    // Only https is shown while the sign-in window is open; a foreign http page still goes
    // outside.
    if (sign_in_open && scheme == "https") return NavigationDecision::Show;
    return NavigationDecision::OpenOutside;
  }
  if (scheme == shell::kLocalScheme) {
    // The local scheme with any host other than the local one is blocked.
    return is_shell_local_url(url) ? NavigationDecision::Show : NavigationDecision::Block;
  }
  if (scheme == "about") {
    std::string path = url.pathname();
    // Only about:blank and about:srcdoc are shown.
    return path == "blank" || path == "srcdoc" ? NavigationDecision::Show : NavigationDecision::Block;
  }
  if (scheme == "blob") {
    auto inner = Url::parse(url.pathname());
    // The inner URL must itself be http(s) of an app or checkout origin, so a blob made by a
    // shell-local page is blocked.
    if (inner && is_http_or_https(*inner) && is_app_or_checkout_url(policy, *inner)) {
      return NavigationDecision::Show;
    }
    return NavigationDecision::Block;
  }
  return NavigationDecision::Block;
}

}  // namespace

NavigationPolicy navigation_policy_for(const std::optional<std::string_view>& web_url,
                                       const std::optional<std::string_view>& api_url) {
  NavigationPolicy policy;
  if (web_url) add_origin(policy.app_origins, *web_url);
  if (api_url) add_origin(policy.app_origins, *api_url);
  // The checkout origin is added even without web or API URLs, so checkout pages show whatever the
  // configuration.
  add_origin(policy.checkout_origins, kBuiltinCheckoutUrl);
  // The sign-in start URL depends on the API URL alone; without it the sign-in window can never
  // open.
  if (api_url) policy.sign_in_start_url = Url::parse(join_url_path(*api_url, kSignInStartPath));
  return policy;
}

NavigationPolicy build_navigation_policy() {
  auto web = resolve_web_url();
  // With no web URL, the API URL is not resolved either, so only shell-local and checkout pages
  // count as the app's or checkout's.
  if (!web) return navigation_policy_for(std::nullopt, std::nullopt);
  std::string api = resolve_api_url(*web);
  return navigation_policy_for(std::string_view(*web), std::string_view(api));
}

bool is_shell_local_url(const Url& url) {
  return url.scheme() == shell::kLocalScheme && url.hostname() == shell::kLocalHost;
}

bool is_app_url(const NavigationPolicy& policy, const Url& url) {
  return is_shell_local_url(url) || has_origin(policy.app_origins, url);
}

bool is_app_or_checkout_url(const NavigationPolicy& policy, const Url& url) {
  return is_app_url(policy, url) || has_origin(policy.checkout_origins, url);
}

ClassifiedNavigation classify_navigation(const NavigationPolicy& policy,
                                         const std::optional<MonotonicInstant>& previous, const Url& url,
                                         MonotonicInstant now) {
  // Bookkeeping runs first, so the decision sees the window as this navigation leaves it. A
  // foreign https page loaded after 600 s closes the window and goes outside.
  SignInBookkeeping sign_in = keep_sign_in_window(policy, previous, url, now);
  return ClassifiedNavigation{decide_by_scheme(policy, url, sign_in.open), sign_in.time};
}

}  // namespace zvk

#pragma once

// The platform's two origins: the web origin that serves the web application and the API origin of the
// sign-in endpoints. Both are built in and can be replaced through `ZVK_DESKTOP_WEB_URL` and
// `ZVK_DESKTOP_API_URL`. They are resolved afresh at every use from the process environment, so these
// functions are pure and may run on any thread.

#include <string>
#include <string_view>

#include "support/result.h"
#include "support/url.h"

namespace zvk {

inline constexpr std::string_view kWebUrlVariable = "ZVK_DESKTOP_WEB_URL";
inline constexpr std::string_view kApiUrlVariable = "ZVK_DESKTOP_API_URL";

// The web origin without trailing "/": `ZVK_DESKTOP_WEB_URL` trimmed and without trailing "/" when that
// is not empty (it must then pass `validate_web_url`; there is no fall-back), else the built-in origin.
Result<std::string> resolve_web_url();

// The candidate unchanged when it parses as a URL and is https, or http on a loopback host.
Result<std::string> validate_web_url(std::string_view candidate);

// `ZVK_DESKTOP_API_URL` trimmed and without trailing "/" when that is not empty (used without any test),
// else the built-in API origin when the web origin's host is the built-in web host, else the web origin.
std::string resolve_api_url(std::string_view web_url);

// "localhost" exactly, an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1.
bool is_loopback_host(const Url& url);

}  // namespace zvk

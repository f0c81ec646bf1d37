#pragma once

// The end of a browser sign-in: the main window is sent to the API origin's exchange page with the
// login code, the completion token and the web URL, carrying the verifier as a cookie.

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/asio.h"
#include "shell/window.h"
#include "support/url.h"

namespace zvk {

inline constexpr std::string_view kLoginCookieFailedLine =
    "ZVK Quorvel could not store the desktop login verifier; browser sign-in did not finish: ";

// API URL + "/auth/desktop-login/exchange" with `login_code`, `completion` and `redirect_url` appended
// to its query by the form serializer; none when that address does not parse.
std::optional<Url> login_exchange_url(std::string_view api_url, std::string_view login_code,
                                      std::string_view completion, std::string_view web_url);

// The verifier cookie for the exchange address: host-only for its host (an IPv6 address without its
// brackets), its path, Secure only for https, HttpOnly, SameSite Lax, for the session only. None when
// the address has no host.
std::optional<shell::Cookie> make_login_verifier_cookie(const Url& url, std::string_view verifier);

// Shows window "main", restores a pending maximize, stores the cookie and, once the store has confirmed
// it, navigates the window to the exchange address. There is one try: an address that does not parse
// or has no host, or no main window, ends it without a word; a cookie the store refused is printed
// (kLoginCookieFailedLine).
asio::awaitable<void> exchange_desktop_login(shell::App app, std::string api_url, std::string login_code,
                                             std::string completion, std::string verifier,
                                             std::string web_url);

}  // namespace zvk

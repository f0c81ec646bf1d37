/*
 * Sends the main window to the API's exchange address, with the verifier carried as a cookie.
 * login_exchange_url builds that address, and make_login_verifier_cookie derives the cookie's
 * domain and path from it. exchange_desktop_login ties the two together: it hands the cookie store
 * and the navigation to the main thread and resumes only once the store has reported.
 */
#include "client/signin/login_exchange.h"

#include <functional>
#include <memory>
#include <utility>

#include "client/signin/login_api.h"
#include "client/window/main_window.h"
#include "context/static_config.h"
#include "shell/runtime.h"
#include "support/console.h"

namespace zvk {

namespace {

// The host as a cookie's Domain names it: without the brackets of an IPv6 address.
std::optional<std::string> cookie_domain(const Url& url) {
  const auto& host = url.host_record();
  if (!host || host->kind == UrlHost::Kind::Empty) return std::nullopt;
  std::string text = host->serialize();
  // For the host "[::1]" the serialized text is "[::1]" and the domain becomes "::1".
  if (host->kind == UrlHost::Kind::Ipv6 && text.size() >= 2) text = text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

std::optional<Url> login_exchange_url(std::string_view api_url, std::string_view login_code,
                                      std::string_view completion, std::string_view web_url) {
  auto url = Url::parse(std::string(api_url) + std::string(kLoginExchangePath));
  if (!url) return std::nullopt;
  std::string query = url->query_record().value_or(std::string());
  // Pairs already in the address's query stay in front, with "&" before the new ones; an empty or
  // absent query gets no leading "&".
  if (!query.empty()) query += "&";
  query += serialize_form_urlencoded({{"login_code", std::string(login_code)},
                                      {"completion", std::string(completion)},
                                      {"redirect_url", std::string(web_url)}});
  url->set_search(query);
  return url;
}

std::optional<shell::Cookie> make_login_verifier_cookie(const Url& url, std::string_view verifier) {
  auto domain = cookie_domain(url);
  if (!domain) return std::nullopt;
  shell::Cookie cookie;
  cookie.name = kLoginVerifierCookie;
  cookie.value = verifier;
  cookie.domain = std::move(*domain);
  // With an API URL that has no path, this is "/auth/desktop-login/exchange", so the cookie goes
  // only to the exchange request.
  cookie.path = url.pathname();
  cookie.secure = url.scheme() == "https";
  cookie.http_only = true;
  cookie.same_site = shell::SameSite::Lax;
  // No expiry makes it a session cookie.
  cookie.expires_unix = std::nullopt;
  return cookie;
}

asio::awaitable<void> exchange_desktop_login(shell::App app, std::string api_url, std::string login_code,
                                             std::string completion, std::string verifier,
                                             std::string web_url) {
  auto url = login_exchange_url(api_url, login_code, completion, web_url);
  if (!url) co_return;
  auto cookie = make_login_verifier_cookie(*url, verifier);
  if (!cookie) co_return;
  auto window = app.get_window(kMainWindowLabel);
  if (!window) co_return;
  (void)window->show();
  restore_pending_maximize(app, *window);

  // The navigation is asked for on the main thread, in the store's own completion, so that the exchange
  // request cannot leave before the cookie is in the store.
  auto start = [window, cookie = std::move(*cookie), target = url->href()](auto deliver) mutable {
    window->set_cookie_async(std::move(cookie),
                             [window, target, deliver = std::move(deliver)](Status status) mutable {
                               // The status is delivered on failure too, so the awaiting task
                               // always resumes; only the navigation depends on success.
                               if (status) (void)window->navigate(target);
                               deliver(std::move(status));
                             });
  };
  auto storing = shell::await_outside<Status>(app, std::move(start));
  Status stored = co_await std::move(storing);
  if (!stored) write_stderr_line(std::string(kLoginCookieFailedLine) + stored.error().sentence());
}

}  // namespace zvk

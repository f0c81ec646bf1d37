/*
 * Reads the main window's session cookie for the API origin and hands it to the host, which
 * compares it with what was last sent; the relay thread repeats this each time the session check
 * lets it through.
 */
#include "engine/page/engine_session_relay.h"

#include "support/url.h"

namespace zvk {

std::optional<std::string> read_session_token(EngineHost& host) {
  auto api = Url::parse(host.api_url());
  if (!api) return std::nullopt;
  auto cookies = host.app()->main_window_cookies(api->href(), host.options().cookie_wait);
  if (!cookies) return std::nullopt;
  for (auto& cookie : *cookies) {
    if (cookie.name != kSessionCookieName) continue;
    // An empty value counts as no session; the first cookie with the name decides.
    if (cookie.value.empty()) return std::nullopt;
    return std::move(cookie.value);
  }
  return std::nullopt;
}

void relay_session_token(EngineHost& host, bool force) {
  // The cookie store answers on the main thread: a read from there could only time out.
  if (host.app()->on_main_thread()) return;
  host.relay_session(read_session_token(host), force);
}

void run_session_relay(std::shared_ptr<EngineHost> host) {
  while (host->wait_for_session_check())
    relay_session_token(*host, false);
}

void wake_session_relay(EngineHost& host) {
  host.wake_session_check();
}

}  // namespace zvk

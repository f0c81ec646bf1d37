#include "engine/page/engine_session_relay.h"

#include <mutex>

#include "engine/host/engine_line.h"
#include "engine/protocol/engine_messages.h"
#include "support/url.h"

namespace zvk {

std::optional<std::string> read_session_token(EngineHost& host) {
  auto api = Url::parse(host.api_url());
  if (!api) return std::nullopt;
  auto cookies = host.app()->main_window_cookies(api->href(), host.options().cookie_wait);
  if (!cookies) return std::nullopt;
  for (auto& cookie : *cookies) {
    if (cookie.name != kSessionCookieName) continue;
    if (cookie.value.empty()) return std::nullopt;
    return std::move(cookie.value);
  }
  return std::nullopt;
}

bool session_token_differs(const SessionTokenState& last, const std::optional<std::string>& token) {
  if (std::holds_alternative<SessionNeverSent>(last)) return true;
  if (const auto* sent = std::get_if<std::string>(&last)) return !token || *token != *sent;
  return token.has_value();
}

void relay_session_token(EngineHost& host, bool force) {
  // The cookie store answers on the main thread: a read from there could only time out.
  if (host.app()->on_main_thread()) return;
  std::optional<std::string> token = read_session_token(host);

  auto last = host.last_session_token().lock();
  if (last.poisoned) return;
  if (!force && !session_token_differs(*last.guard, token)) return;
  // Sent under the lock, so that the engine gets the changes in the order they were decided.
  if (!send_engine_line(host, std::nullopt, make_session_message(token))) return;
  if (token) {
    *last.guard = std::move(*token);
  } else {
    *last.guard = SessionSentNull{};
  }
}

void run_session_relay(std::shared_ptr<EngineHost> host) {
  FlagWithCondition& check = host->session_check();
  for (;;) {
    {
      std::unique_lock lock(check.mutex);
      if (check.poisoned || check.closed) return;
      check.changed.wait_for(lock, host->options().session_interval,
                             [&] { return check.value || check.poisoned || check.closed; });
      if (check.poisoned || check.closed) return;
      check.value = false;
    }
    relay_session_token(*host, false);
  }
}

void wake_session_relay(EngineHost& host) {
  host.session_check().raise();
}

}  // namespace zvk

/*
 * Starts the browser sign-in and hands out its completion token. The start posts a hash of a fresh
 * verifier to the API and stores the returned login code with the verifier as the pending sign-in.
 * It then tries to open the verification page and starts the poll task with the same code and
 * verifier. The poll later claims the token through take_login_completion, and the two meet only
 * under the pending-login lock of DesktopState.
 */
#include "client/signin/browser_login.h"

#include <utility>

#include "client/links/external_links.h"
#include "client/page/origins.h"
#include "client/signin/login_http.h"
#include "client/signin/login_poll.h"
#include "support/http.h"
#include "support/url.h"

namespace zvk {

namespace {

// Any 2xx status counts: 204 passes, 300 fails.
bool is_success(int status) {
  return status >= 200 && status <= 299;
}

// The verification page comes from the network: it is opened only when it is a link the client would
// open outside anyway, and then in the parser's normal form, which is what was checked.
Status open_verification_page(const shell::App& app, const std::string& address) {
  auto url = Url::parse(address);
  if (!url) return Error::caused("Desktop login verification URL is invalid", url_parse_error_text(address));
  ZVK_TRY(validate_external_url(*url));
  return open_in_browser(app, url->href(), kDesktopLoginLabel);
}

Status store_pending_login(DesktopState& state, const std::string& login_code, const std::string& verifier) {
  ZVK_TRY_ASSIGN(auto guard, state.pending_login.lock_or(kPendingLoginUnavailable));
  *guard = PendingDesktopLogin{login_code, verifier, std::nullopt};
  return ok_status();
}

}  // namespace

asio::awaitable<Result<DesktopLoginStartInfo>> desktop_login_start_browser_login(
    shell::App app, std::shared_ptr<DesktopState> state) {
  auto web = resolve_web_url();
  if (!web) co_return std::move(web).error();
  const std::string api = resolve_api_url(*web);

  // The start request carries only the verifier's hash; the verifier itself is kept with the
  // pending sign-in and passed to the poll.
  const std::string verifier = make_login_verifier();
  std::string address = api + std::string(kLoginStartPath);
  std::string body = login_start_request_body(login_verifier_hash(verifier));
  auto posted = post_login_json(app, std::move(address), std::move(body));
  auto response = co_await std::move(posted);
  if (!response) co_return Error::caused("Unable to start desktop login", response.error());
  if (!is_success(response->status)) {
    co_return Error("Desktop login start failed with HTTP " + describe_status(response->status));
  }
  if (response->body_error)
    co_return Error::caused("Desktop login response was invalid", *response->body_error);
  auto answer = decode_login_start_answer(response->body);
  if (!answer) co_return Error::caused("Desktop login response was invalid", kLoginDecodeError);

  // Storing replaces any earlier pending sign-in. A poll still running for an older code then gets
  // Stop from take_login_completion.
  if (auto stored = store_pending_login(*state, answer->login_code, verifier); !stored) {
    co_return std::move(stored).error();
  }

  DesktopLoginStartInfo info;
  // A failed open does not fail the start: the answer carries its sentence in openError, alongside
  // the verification addresses.
  Status opened = open_verification_page(app, answer->verification_uri_complete);
  info.browserOpened = opened.ok();
  if (!opened) info.openError = opened.error().sentence();

  start_desktop_login_poll(app, state, api, answer->login_code, verifier, *web, answer->interval);

  info.loginCode = std::move(answer->login_code);
  info.verificationUri = std::move(answer->verification_uri);
  info.verificationUriComplete = std::move(answer->verification_uri_complete);
  info.expiresIn = answer->expires_in;
  info.interval = answer->interval;
  info.displayName = std::move(answer->display_name);
  info.platform = std::move(answer->platform);
  co_return info;
}

// The token is moved out and the pending sign-in reset under one lock guard. A second caller with
// the same code then finds no pending sign-in and gets Stop.
LoginCompletion take_login_completion(DesktopState* state, const std::string& login_code) {
  if (!state) return {};
  auto guard = state->pending_login.lock_or(kPendingLoginUnavailable);
  if (!guard) return {};
  std::optional<PendingDesktopLogin>& pending = **guard;
  if (!pending || pending->login_code != login_code) return {};
  if (!pending->completion) return {LoginCompletion::Kind::Wait, {}};
  LoginCompletion ready{LoginCompletion::Kind::Ready, std::move(*pending->completion)};
  pending.reset();
  return ready;
}

}  // namespace zvk

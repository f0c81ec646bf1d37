#pragma once

// The browser sign-in: the start command registers a sign-in with the API origin, keeps it as the
// pending sign-in, opens the verification page in the system browser and starts a poll task; the deep
// link delivers the completion token, and the poll task that then finds the sign-in approved takes the
// token and completes the sign-in in the main window.

#include <memory>
#include <optional>
#include <string>

#include "client/signin/login_api.h"
#include "client/state/desktop_state.h"
#include "shell/app.h"
#include "shell/asio.h"
#include "support/result.h"

namespace zvk {

// A task of the app's runtime. Fails, with nothing stored, opened or started, on a refused web URL
// setting, a start request without an answer, an answer outside 200-299 or one that does not decode, and
// a poisoned pending-login lock.
asio::awaitable<Result<DesktopLoginStartInfo>> desktop_login_start_browser_login(
    shell::App app, std::shared_ptr<DesktopState> state);

// What a poll that found the sign-in approved may do.
struct LoginCompletion {
  enum class Kind { Wait, Stop, Ready };
  Kind kind = Kind::Stop;
  std::string completion;  // Ready: the token; the pending sign-in has been removed
};

// Wait: pending with this code, no token yet. Stop: no pending sign-in with this code (or no state, or a
// poisoned lock). Ready: the token, taken under the lock, so that of several tasks only one gets it.
LoginCompletion take_login_completion(DesktopState* state, const std::string& login_code);

}  // namespace zvk

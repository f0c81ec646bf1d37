/*
 * Starts the browser sign-in as a coroutine: it takes DesktopState from the call's argument,
 * awaits the start, and encodes the start information. Any error is passed straight back.
 */
#include "client/signin/signin_commands.h"

#include "client/signin/browser_login.h"
#include "client/state/desktop_state.h"
#include "shell/arguments.h"

namespace zvk {

asio::awaitable<Result<std::string>> run_desktop_login_start_browser_login(shell::CommandCall& call) {
  auto state = desktop_state(call);
  if (!state) co_return std::move(state).error();
  auto started = desktop_login_start_browser_login(call.app, std::move(*state));
  auto info = co_await std::move(started);
  if (!info) co_return std::move(info).error();
  co_return encode_login_start_info(*info);
}

}  // namespace zvk

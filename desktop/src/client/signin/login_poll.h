#pragma once

// The poll task of a browser sign-in: one poll per period, at most 300, until the API origin says how the
// sign-in ended.

#include <cstdint>
#include <string>

#include "client/state/desktop_state.h"
#include "shell/app.h"
#include "shell/asio.h"
#include "shell/runtime.h"

namespace zvk {

inline constexpr unsigned kMaxLoginPolls = 300;

// `interval` seconds, 1 s for 0; saturated at about 146 years, so that adding it to any reading of the
// runtime's clock cannot overflow.
shell::Runtime::Clock::duration login_poll_period(std::uint64_t interval);

// A task of the app's runtime (start it with runtime().spawn); nobody waits for it. It sleeps one period
// before each poll, on the runtime's clock. An approval takes its token from the pending sign-in of
// `state`.
asio::awaitable<void> run_desktop_login_poll(shell::App app, std::shared_ptr<DesktopState> state,
                                             std::string api_url, std::string login_code,
                                             std::string verifier, std::string web_url,
                                             std::uint64_t interval);

// Starts the poll task.
void start_desktop_login_poll(const shell::App& app, std::shared_ptr<DesktopState> state, std::string api_url,
                              std::string login_code, std::string verifier, std::string web_url,
                              std::uint64_t interval);

}  // namespace zvk

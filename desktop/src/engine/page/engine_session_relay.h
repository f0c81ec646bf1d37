#pragma once

// The session relay: tells the engine the web application's sign-in session, the "session_token"
// cookie that window "main"'s web view holds for the API origin, whenever it differs from what the
// engine last received. The token is a secret: it goes to the engine over its input and nowhere else;
// it is never printed, logged, or put in an argument or the environment.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/host/engine_host.h"

namespace zvk {

inline constexpr std::string_view kSessionCookieName = "session_token";

// The token as the main window's web view holds it now; none when there is no window, the API origin
// does not parse, the cookies cannot be read within the host's cookie wait, or the cookie is missing or
// empty. Takes no lock of the host.
std::optional<std::string> read_session_token(EngineHost& host);

// One relay pass: reads the token and sends the session line when it differs from what the engine last
// received, or always when `force` is set (after an engine start). A failed send leaves the record as
// it was, so the next pass tries again. Never on the main thread, which answers the cookie read.
void relay_session_token(EngineHost& host, bool force);

// The body of the relay thread: a pass at every tick of the host's session interval and whenever it is
// woken. Returns only when the lock of `session_check` is poisoned, or the flag closed with its host.
void run_session_relay(std::shared_ptr<EngineHost> host);

// Wakes the relay for a pass at once (the page reported a session change). Nothing happens when the
// lock of `session_check` is poisoned.
void wake_session_relay(EngineHost& host);

}  // namespace zvk

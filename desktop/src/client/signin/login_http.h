#pragma once

// The sign-in's HTTP: each request runs on a thread of its own, and the task that awaits it is resumed
// with the answer, so that requests to a slow or hung API origin never hold a worker of the runtime
// that other commands need.

#include <chrono>
#include <cstddef>
#include <string>

#include "shell/app.h"
#include "shell/asio.h"
#include "support/http.h"
#include "support/result.h"

namespace zvk {

// A connection on which not one byte moves for this long fails like any other network error.
inline constexpr std::chrono::seconds kLoginStallTimeout{60};

// No request takes longer than this, however it trickles: an answer of a few hundred bytes that drips
// would otherwise hold its poll (and the sign-in behind it) for hours.
inline constexpr std::chrono::seconds kLoginRequestTimeLimit{120};

// The sign-in's answers are a few hundred bytes; a body that goes on past this is not read further and
// is an unreadable body (`body_error`), so an answer that never ends cannot fill the memory.
inline constexpr std::size_t kMaxLoginBodyBytes = 64 * 1024;

// POSTs `json_body` with "Content-Type: application/json". Await it from a task of the app's runtime.
// The status is judged before the body: an answer outside 200-299 comes back without its body, and
// when the body of a successful one cannot be read the response carries `body_error`.
asio::awaitable<Result<HttpResponse>> post_login_json(
    shell::App app, std::string url, std::string json_body,
    std::chrono::milliseconds time_limit = kLoginRequestTimeLimit);

}  // namespace zvk

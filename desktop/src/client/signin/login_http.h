#pragma once

// The sign-in's HTTP: each request runs on a thread of its own, and the task that awaits it is resumed
// with the answer, so that requests to a slow or hung API origin never hold a worker of the runtime
// that other commands need.

#include <chrono>
#include <string>

#include "shell/app.h"
#include "shell/asio.h"
#include "support/http.h"
#include "support/result.h"

namespace zvk {

// A connection on which not one byte moves for this long fails like any other network error; there is
// no overall limit.
inline constexpr std::chrono::seconds kLoginStallTimeout{60};

// POSTs `json_body` with "Content-Type: application/json". Await it from a task of the app's runtime.
asio::awaitable<Result<HttpResponse>> post_login_json(shell::App app, std::string url, std::string json_body);

}  // namespace zvk

#include "client/signin/login_http.h"

#include <functional>
#include <thread>
#include <utility>

#include "context/tls_ca.h"
#include "shell/runtime.h"

namespace zvk {

namespace {

// Gives the starter of one request on a thread of its own. Detached on purpose: a hung request ends by
// the stall or the time limit, and its answer finds the task through the runtime (or is dropped with it).
auto request_thread(std::string url, std::string json_body, std::chrono::milliseconds time_limit) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(json_body);
  request.headers.push_back({"Content-Type", "application/json"});
  HttpOptions options;
  options.low_speed = HttpOptions::LowSpeedLimit{1, kLoginStallTimeout};
  options.total_timeout = time_limit;
  options.max_body_bytes = kMaxLoginBodyBytes;
  options.status_before_body = true;
  options.ca_certificates = trusted_tls_ca_certificates();
  return [request = std::move(request), options](auto deliver) mutable {
    std::thread([deliver = std::move(deliver), request = std::move(request), options]() mutable {
      deliver(http_request(request, options));
    }).detach();
  };
}

}  // namespace

asio::awaitable<Result<HttpResponse>> post_login_json(shell::App app, std::string url, std::string json_body,
                                                      std::chrono::milliseconds time_limit) {
  auto start = request_thread(std::move(url), std::move(json_body), time_limit);
  auto answered = shell::await_outside<Result<HttpResponse>>(app, std::move(start));
  Result<HttpResponse> response = co_await std::move(answered);
  co_return response;
}

}  // namespace zvk

#include "client/signin/login_http.h"

#include <functional>
#include <thread>
#include <utility>

#include "client/signin/await_outside.h"

namespace zvk {

asio::awaitable<Result<HttpResponse>> post_login_json(shell::App app, std::string url,
                                                      std::string json_body) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(json_body);
  request.headers.push_back({"Content-Type", "application/json"});
  HttpOptions options;
  options.stall_timeout = kLoginStallTimeout;
  co_return co_await await_outside<Result<HttpResponse>>(
      app, [request = std::move(request), options](auto deliver) mutable {
        // Detached on purpose: a hung request ends by the stall limit, and the answer finds the task
        // through the runtime (or is dropped with it).
        std::thread([deliver = std::move(deliver), request = std::move(request), options]() mutable {
          deliver(http_request(request, options));
        }).detach();
      });
}

}  // namespace zvk

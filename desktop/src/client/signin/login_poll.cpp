#include "client/signin/login_poll.h"

#include <chrono>
#include <utility>

#include "client/signin/browser_login.h"
#include "client/signin/login_api.h"
#include "client/signin/login_exchange.h"
#include "client/signin/login_http.h"
#include "client/window/main_window.h"
#include "shell/window.h"

namespace zvk {

namespace {

using Duration = shell::Runtime::Clock::duration;

enum class PollStep { Next, End, Exchange };

// What one decoded poll answer means for the task.
PollStep decide(const shell::App& app, DesktopState* state, const std::string& login_code,
                const DesktopLoginPollApiResponse& answer, std::string& completion) {
  if (answer.status == "pending") return PollStep::Next;
  if (answer.status == "denied") {
    if (auto window = app.get_window(kMainWindowLabel))
      window->evaluate_script(std::string(kLoginDeniedScript));
    return PollStep::End;
  }
  if (answer.status == "approved") {
    LoginCompletion taken = take_login_completion(state, login_code);
    switch (taken.kind) {
      case LoginCompletion::Kind::Wait:
        return PollStep::Next;
      case LoginCompletion::Kind::Stop:
        return PollStep::End;
      case LoginCompletion::Kind::Ready:
        completion = std::move(taken.completion);
        return PollStep::Exchange;
    }
  }
  // Statuses of the API origin's own: only an error ends the task.
  return answer.error ? PollStep::End : PollStep::Next;
}

}  // namespace

Duration login_poll_period(std::uint64_t interval) {
  if (interval == 0) return std::chrono::seconds(1);
  constexpr auto kLongest = std::chrono::duration_cast<std::chrono::seconds>(Duration::max() / 2);
  if (interval >= static_cast<std::uint64_t>(kLongest.count())) return kLongest;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(interval));
}

asio::awaitable<void> run_desktop_login_poll(shell::App app, std::shared_ptr<DesktopState> state,
                                             std::string api_url, std::string login_code,
                                             std::string verifier, std::string web_url,
                                             std::uint64_t interval) {
  const Duration period = login_poll_period(interval);
  const std::string address = api_url + std::string(kLoginPollPath);
  const std::string body = login_poll_request_body(login_code, verifier);
  for (unsigned polls = 0; polls < kMaxLoginPolls;) {
    ++polls;
    auto pause = app.runtime().sleep_for(period);
    co_await std::move(pause);
    // A poll that fails in any way costs that poll only.
    auto posted = post_login_json(app, address, body);
    auto response = co_await std::move(posted);
    if (!response || response->status < 200 || response->status > 299 || response->body_error) continue;
    auto answer = decode_login_poll_answer(response->body);
    if (!answer) continue;

    std::string completion;
    switch (decide(app, state.get(), login_code, *answer, completion)) {
      case PollStep::Next:
        continue;
      case PollStep::End:
        co_return;
      case PollStep::Exchange:
        break;
    }
    // One try: the token was taken out of the sign-in and is not kept, so a failed exchange ends the
    // sign-in as well as the task, and later links of it find nothing to start a task for.
    auto exchange = exchange_desktop_login(app, api_url, login_code, completion, verifier, web_url);
    co_await std::move(exchange);
    co_return;
  }
}

void start_desktop_login_poll(const shell::App& app, std::shared_ptr<DesktopState> state, std::string api_url,
                              std::string login_code, std::string verifier, std::string web_url,
                              std::uint64_t interval) {
  app.runtime().spawn(run_desktop_login_poll(app, std::move(state), std::move(api_url), std::move(login_code),
                                             std::move(verifier), std::move(web_url), interval));
}

}  // namespace zvk

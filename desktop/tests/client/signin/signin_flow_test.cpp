// The browser sign-in against a stand-in API origin on 127.0.0.1, with the runtime on a manual clock:
// the start command, the poll task's statuses, the exchange, and the return links.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "client/signin/browser_login.h"
#include "client/signin/deep_links.h"
#include "client/signin/login_api.h"
#include "client/signin/login_exchange.h"
#include "client/signin/login_http.h"
#include "client/signin/login_poll.h"
#include "shell/runtime.h"
#include "signin_app.h"
#include "support/crypto.h"
#include "support/loopback_listener.h"

namespace zvk {
namespace {

using std::chrono::seconds;
using testing::LoginApi;
using testing::SigninApp;

constexpr const char* kPoll = "/auth/desktop-login/poll";
constexpr const char* kStart = "/auth/desktop-login/start";
constexpr const char* kWeb = "http://127.0.0.1:14999";

std::string member(const std::string& body, const std::string& key) {
  return nlohmann::json::parse(body).at(key).get<std::string>();
}

class SigninFlow : public ::testing::Test {
 protected:
  LoginApi api;
  SigninApp client{api.url()};

  // A poll task started as the command starts it, whose end the test can see.
  std::shared_future<void> start_poll(const std::string& code, const std::string& verifier,
                                      std::uint64_t interval = 1) {
    auto ended = std::make_shared<std::promise<void>>();
    std::shared_future<void> future = ended->get_future().share();
    asio::co_spawn(
        client.app().runtime().executor(),
        run_desktop_login_poll(client.app(), client.state, api.url(), code, verifier, kWeb, interval),
        [ended](std::exception_ptr) { ended->set_value(); });
    return future;
  }
  void set_pending(const std::string& code, const std::string& verifier,
                   std::optional<std::string> completion = std::nullopt) {
    **client.state->pending_login.lock_or("") = PendingDesktopLogin{code, verifier, std::move(completion)};
  }
  std::optional<PendingDesktopLogin> pending() { return **client.state->pending_login.lock_or(""); }
  // Lets `count` sleeping tasks wake after `step`, then waits until the API saw `polls` polls in all.
  void poll_round(std::size_t sleepers, seconds step, std::size_t polls) {
    ASSERT_TRUE(client.pump_until([&] { return client.time->waiting() >= sleepers; })) << "no task sleeps";
    client.time->advance(step);
    ASSERT_TRUE(client.pump_until([&] { return api.count_requests(kPoll) >= polls; })) << "no poll came";
  }
  bool ends(const std::shared_future<void>& task) {
    return client.pump_until([&] { return task.wait_for(seconds(0)) == std::future_status::ready; });
  }
  // Still running: asleep again for its next poll.
  bool sleeps_again(std::size_t sleepers = 1) {
    return client.pump_until([&] { return client.time->waiting() >= sleepers; });
  }
};

TEST_F(SigninFlow, TheStartCommandRegistersOpensAndPollsWithTheVerifier) {
  api.set_start(LoginApi::json(200, LoginApi::start_answer("C1", 5)));
  shell::ReplyOutcome reply = client.call("desktop_login_start_browser_login");
  ASSERT_TRUE(reply.ok) << reply.failure.dump();
  EXPECT_EQ(
      reply.success_json,
      "{\"loginCode\":\"C1\",\"verificationUri\":\"https://login.example/"
      "verify\",\"verificationUriComplete\":"
      "\"https://login.example/verify?code=C\",\"expiresIn\":600,\"interval\":5,\"displayName\":\"Desk\","
      "\"platform\":\"windows\",\"browserOpened\":true,\"openError\":null}");
  EXPECT_EQ(client.backend().opened_urls, std::vector<std::string>{"https://login.example/verify?code=C"});

  auto starts = api.requests(kStart);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_NE(starts[0].head.find("\r\nContent-Type: application/json"), std::string::npos) << starts[0].head;
  const std::string hash = member(starts[0].body, "verifier_hash");
  EXPECT_EQ(starts[0].body, login_start_request_body(hash));
  auto stored = pending();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->login_code, "C1");
  EXPECT_EQ(login_verifier_hash(stored->verifier), hash);
  EXPECT_FALSE(stored->completion.has_value());

  // The first poll comes one interval after the start.
  ASSERT_TRUE(client.pump_until([&] { return client.time->waiting() >= 1; }));
  client.time->advance(seconds(4));
  EXPECT_TRUE(api.requests(kPoll).empty());
  client.time->advance(seconds(1));
  ASSERT_TRUE(client.pump_until([&] { return api.requests(kPoll).size() == 1; }));
  auto poll = api.requests(kPoll)[0];
  EXPECT_EQ(poll.body, "{\"login_code\":\"C1\",\"verifier\":\"" + stored->verifier + "\"}");
  EXPECT_EQ(sha256_hex(member(poll.body, "verifier")), hash);
  EXPECT_NE(poll.head.find("\r\nContent-Type: application/json"), std::string::npos);
}

TEST_F(SigninFlow, AFailedStartStoresOpensAndStartsNothing) {
  struct Case {
    std::string response;
    std::string want;
  };
  const Case cases[] = {
      {LoginApi::json(404, LoginApi::start_answer("C1")),
       "Desktop login start failed with HTTP 404 Not Found"},
      {LoginApi::json(503, "{}"), "Desktop login start failed with HTTP 503 Service Unavailable"},
      {LoginApi::json(599, "{}"), "Desktop login start failed with HTTP 599 <unknown status code>"},
      {LoginApi::json(200, "{\"login_code\":\"C1\"}"),
       "Desktop login response was invalid: error decoding response body"},
      {LoginApi::json(200, "[1,2"), "Desktop login response was invalid: error decoding response body"},
  };
  for (const auto& c : cases) {
    api.set_start(c.response);
    shell::ReplyOutcome reply = client.call("desktop_login_start_browser_login");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.failure, nlohmann::json(c.want));
  }
  EXPECT_FALSE(pending().has_value());
  EXPECT_TRUE(client.backend().opened_urls.empty());
  EXPECT_EQ(client.time->waiting(), 0u);

  client.state->pending_login.poison_for_test();
  api.set_start(LoginApi::json(200, LoginApi::start_answer("C1")));
  EXPECT_EQ(client.call("desktop_login_start_browser_login").failure,
            nlohmann::json("Desktop login state lock is unavailable"));
  EXPECT_TRUE(client.backend().opened_urls.empty());
}

TEST(SigninStart, WithoutAnAnswerNamesTheRequestFailure) {
  int port;
  {
    test::TestHttpServer closed([](const test::RawRequest&) { return std::string(); });
    port = closed.port();
  }
  SigninApp client("http://127.0.0.1:" + std::to_string(port));
  shell::ReplyOutcome reply = client.call("desktop_login_start_browser_login");
  EXPECT_EQ(reply.failure, nlohmann::json("Unable to start desktop login: HTTP request to http://127.0.0.1:" +
                                          std::to_string(port) + " failed: connection refused"));
}

// The status is judged before the body: a successful answer whose body breaks off is an unreadable
// body, an unsuccessful one fails by its status whatever its body does.
TEST_F(SigninFlow, AStartAnswerWhoseBodyCannotBeReadIsJudgedByItsStatusFirst) {
  const std::string cut =
      "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n"
      "{\"login_code\":";
  struct Case {
    std::string response;
    std::string want;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK" + cut, "Desktop login response was invalid: HTTP request to " + api.url() +
                                    " failed: the response ended early"},
      {"HTTP/1.1 503 Service Unavailable" + cut,
       "Desktop login start failed with HTTP 503 Service Unavailable"},
      {"HTTP/1.1 404 Not Found" + cut, "Desktop login start failed with HTTP 404 Not Found"},
  };
  for (const auto& c : cases) {
    api.set_start(c.response);
    EXPECT_EQ(client.call("desktop_login_start_browser_login").failure, nlohmann::json(c.want));
  }
  EXPECT_FALSE(pending().has_value());
  EXPECT_TRUE(client.backend().opened_urls.empty());
}

TEST_F(SigninFlow, AVerificationPageThatFailsValidationIsNotOpenedAndTheSignInStaysPending) {
  struct Case {
    const char* page;
    const char* error;
  };
  const Case cases[] = {
      {"file:///etc/passwd", "Desktop external URLs must use HTTP, HTTPS, or mailto"},
      {"https://user:pw@login.example/", "Desktop external URLs must not include credentials"},
      {"no url", "Desktop login verification URL is invalid: relative URL without a base"},
  };
  for (const auto& c : cases) {
    api.set_start(LoginApi::json(200, LoginApi::start_answer("C1", 5, c.page)));
    shell::ReplyOutcome reply = client.call("desktop_login_start_browser_login");
    ASSERT_TRUE(reply.ok) << c.page;
    auto answer = nlohmann::json::parse(reply.success_json);
    EXPECT_EQ(answer["browserOpened"], false);
    EXPECT_EQ(answer["openError"], c.error) << c.page;
    EXPECT_EQ(answer["verificationUriComplete"], c.page);
    EXPECT_TRUE(pending().has_value());
  }
  EXPECT_TRUE(client.backend().opened_urls.empty());
}

TEST_F(SigninFlow, ApprovedWaitsForTheTokenThenExchangesOnce) {
  set_pending("C1", "V1");
  auto task = start_poll("C1", "V1", 1);
  api.queue_poll(LoginApi::poll("approved"));
  poll_round(1, seconds(1), 1);
  ASSERT_TRUE(sleeps_again()) << "approved before the token keeps polling";
  EXPECT_TRUE(pending().has_value());

  set_pending("C1", "V1", "T1");
  api.queue_poll(LoginApi::poll("approved"));
  poll_round(1, seconds(1), 2);
  ASSERT_TRUE(ends(task));
  EXPECT_FALSE(pending().has_value());
  auto window = client.main_window();
  ASSERT_TRUE(client.pump_until([&] { return !window->navigations.empty(); }));
  const std::string exchange =
      api.url() +
      "/auth/desktop-login/exchange?login_code=C1&completion=T1&redirect_url=http%3A%2F%"
      "2F127.0.0.1%3A14999";
  EXPECT_EQ(window->navigations, std::vector<std::string>{exchange});
  ASSERT_EQ(window->cookies.size(), 1u);
  EXPECT_EQ(window->cookies[0], *make_login_verifier_cookie(*Url::parse(exchange), "V1"));
  EXPECT_TRUE(window->visible);
}

// A failed exchange ends the sign-in: the token it took is not kept, the task ends with that one try,
// and only a cookie store that refused the verifier is told on standard error.
TEST(SigninExchange, AFailedExchangeEndsTheTaskAndTheSignIn) {
  struct Case {
    const char* name;
    bool with_window;
    std::string printed;
  };
  const Case cases[] = {
      {"the cookie store refuses the verifier", true,
       std::string(kLoginCookieFailedLine) + "Injected failure: cookie store\n"},
      {"no main window", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginApi api;
    SigninApp client(api.url(), c.with_window);
    client.backend().failures.cookie_store = true;
    **client.state->pending_login.lock_or("") = PendingDesktopLogin{"C1", "V1", "T1"};
    auto ended = std::make_shared<std::promise<void>>();
    auto task = ended->get_future();
    ::testing::internal::CaptureStderr();
    asio::co_spawn(client.app().runtime().executor(),
                   run_desktop_login_poll(client.app(), client.state, api.url(), "C1", "V1", kWeb, 1),
                   [ended](std::exception_ptr) { ended->set_value(); });
    api.queue_poll(LoginApi::poll("approved"));
    ASSERT_TRUE(client.time->wait_for_sleepers(1)) << "the task never slept";
    client.time->advance(seconds(1));
    const bool task_ended =
        client.pump_until([&] { return task.wait_for(seconds(0)) == std::future_status::ready; });
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(task_ended) << "the task polls on after its exchange failed";
    EXPECT_EQ(printed, c.printed);
    EXPECT_FALSE((**client.state->pending_login.lock_or("")).has_value()) << "the token was kept";
    EXPECT_EQ(api.count_requests(kPoll), 1u);
    if (auto window = client.main_window()) {
      EXPECT_TRUE(window->navigations.empty());
    }
  }
}

TEST_F(SigninFlow, ASecondStartStopsTheFirstTaskAtItsNextApproval) {
  set_pending("C1", "V1", "T1");
  auto first = start_poll("C1", "V1", 1);
  set_pending("C2", "V2");  // what a second start leaves
  api.queue_poll(LoginApi::poll("approved"));
  poll_round(1, seconds(1), 1);
  ASSERT_TRUE(ends(first));
  EXPECT_EQ(pending()->login_code, "C2");
  EXPECT_TRUE(client.main_window()->navigations.empty());
}

TEST_F(SigninFlow, OtherStatusesEndTheTaskOnlyWithAnError) {
  set_pending("C1", "V1");
  auto task = start_poll("C1", "V1", 0);  // interval 0: a poll every second
  api.queue_poll(LoginApi::poll("expired"));
  poll_round(1, seconds(1), 1);
  api.queue_poll(LoginApi::poll("expired", ",\"error\":null"));
  poll_round(1, seconds(1), 2);
  api.queue_poll(LoginApi::json(500, "{}"));
  poll_round(1, seconds(1), 3);
  api.queue_poll(LoginApi::json(200, "{\"status\":5}"));
  poll_round(1, seconds(1), 4);
  api.queue_poll(LoginApi::poll("expired", ",\"error\":\"expired_token\""));
  poll_round(1, seconds(1), 5);
  ASSERT_TRUE(ends(task));
  EXPECT_TRUE(pending().has_value());
}

TEST_F(SigninFlow, DeniedTellsThePageOnceAndKeepsThePendingSignIn) {
  set_pending("C1", "V1");
  auto task = start_poll("C1", "V1", 3);
  api.queue_poll(LoginApi::poll("denied"));
  poll_round(1, seconds(3), 1);
  ASSERT_TRUE(ends(task));
  auto window = client.main_window();
  ASSERT_TRUE(client.pump_until([&] { return !window->scripts.empty(); }));
  EXPECT_EQ(window->scripts, std::vector<std::string>{std::string(kLoginDeniedScript)});
  EXPECT_TRUE(pending().has_value());
}

TEST_F(SigninFlow, TheTaskGivesUpAfterThreeHundredPolls) {
  set_pending("C1", "V1");
  auto task = start_poll("C1", "V1", 1);
  for (std::size_t n = 1; n <= kMaxLoginPolls; ++n)
    poll_round(1, seconds(1), n);
  ASSERT_TRUE(ends(task));
  EXPECT_EQ(api.requests(kPoll).size(), kMaxLoginPolls);
}

TEST_F(SigninFlow, AnIntervalNearTheLargestSleepsWithoutOverflow) {
  set_pending("C1", "V1");
  auto task = start_poll("C1", "V1", UINT64_MAX);
  ASSERT_TRUE(sleeps_again());
  client.time->advance(std::chrono::hours(24 * 365));
  client.backend().pump();
  EXPECT_TRUE(api.requests(kPoll).empty());
  EXPECT_EQ(client.time->waiting(), 1u);
}

// However many links come, a pending sign-in has one link's poll task: the links store their tokens and
// show the window, and the one task exchanges with the token stored last.
TEST_F(SigninFlow, ManyMatchingLinksStartOnePollTaskThatExchangesOnce) {
  set_pending("C1", "V1");
  std::string payload = "[";
  for (int i = 0; i < 1000; ++i)
    payload += std::string(i ? "," : "") + "\"zvk-quorvel://desktop-login?code=C1&completion=T" +
               std::to_string(i) + "\"";
  payload += "]";
  on_deep_link_event(client.app(), client.state, {"deep-link://new-url", payload});
  EXPECT_EQ(pending()->completion, std::optional<std::string>("T999"));
  auto window = client.main_window();
  EXPECT_TRUE(window->visible);
  ASSERT_TRUE(client.pump_until([&] { return client.time->waiting() >= 1; }));
  EXPECT_FALSE(client.pump_until([&] { return client.time->waiting() > 1; }, std::chrono::milliseconds(300)))
      << client.time->waiting() << " poll tasks sleep";

  api.queue_poll(LoginApi::poll("approved"));
  poll_round(1, seconds(1), 1);
  ASSERT_TRUE(client.pump_until([&] { return !window->navigations.empty(); }));
  EXPECT_FALSE(pending().has_value());
  EXPECT_EQ(api.count_requests(kPoll), 1u);
  EXPECT_NE(window->navigations[0].find("completion=T999"), std::string::npos) << window->navigations[0];

  // A link of the next sign-in starts its own task once the first has ended.
  set_pending("C2", "V2");
  on_deep_link_event(client.app(), client.state,
                     {"deep-link://new-url", R"(["zvk-quorvel://desktop-login?code=C2"])"});
  EXPECT_TRUE(client.pump_until([&] { return client.time->waiting() == 1; }));
}

// Standard error into a pipe for the life of the object, so that a test can watch for a line the client
// prints while it goes on running.
class StderrPipe {
 public:
  StderrPipe() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    saved_ = ::dup(STDERR_FILENO);
    ::fflush(stderr);
    ::dup2(fds_[1], STDERR_FILENO);
  }
  ~StderrPipe() { (void)finish(); }
  StderrPipe(const StderrPipe&) = delete;
  StderrPipe& operator=(const StderrPipe&) = delete;

  // Whether `text` has been printed so far; does not wait.
  bool printed(const std::string& text) {
    while (read_some(0)) {
    }
    return printed_.find(text) != std::string::npos;
  }
  // Gives standard error back and returns all that was printed.
  std::string finish() {
    if (saved_ >= 0) {
      ::fflush(stderr);
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
      ::close(fds_[1]);
      while (read_some(1000)) {
      }
      ::close(fds_[0]);
    }
    return printed_;
  }

 private:
  bool read_some(int timeout_ms) {
    pollfd p{fds_[0], POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(fds_[0], buf, sizeof buf);
    if (n <= 0) return false;
    printed_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::string printed_;
};

// The links of one sign-in share its one poll task, also when that task's exchange fails: the failure
// ends the sign-in, so a later link of it finds nothing pending and starts no second task (nor a second
// exchange).
TEST_F(SigninFlow, AfterALinksTaskFailedItsExchangeALaterLinkStartsNothing) {
  set_pending("C1", "V1");
  client.backend().failures.cookie_store = true;
  StderrPipe stderr_pipe;
  on_deep_link_event(client.app(), client.state,
                     {"deep-link://new-url", R"(["zvk-quorvel://desktop-login?code=C1&completion=T1"])"});
  auto window = client.main_window();
  const int shown = window->focus_count;
  api.queue_poll(LoginApi::poll("approved"));
  poll_round(1, seconds(1), 1);
  // The exchange waits for the cookie store on the main thread, which is the test's.
  ASSERT_TRUE(client.pump_until([&] { return stderr_pipe.printed(std::string(kLoginCookieFailedLine)); }))
      << "the exchange was not tried";
  EXPECT_FALSE(pending().has_value()) << "the sign-in was put back";

  on_deep_link_event(client.app(), client.state,
                     {"deep-link://new-url", R"(["zvk-quorvel://desktop-login?code=C1&completion=T2"])"});
  EXPECT_FALSE(pending().has_value());
  EXPECT_EQ(window->focus_count, shown) << "a link of an ended sign-in showed the window";
  // Nothing sleeps for a next poll: neither the first task nor a second one.
  EXPECT_EQ(client.time->waiting(), 0u);
  client.time->advance(seconds(1));
  client.backend().pump();
  EXPECT_EQ(api.count_requests(kPoll), 1u);
  const std::string printed = stderr_pipe.finish();
  EXPECT_EQ(printed, std::string(kLoginCookieFailedLine) + "Injected failure: cookie store\n");
  EXPECT_TRUE(window->navigations.empty());
}

TEST_F(SigninFlow, LinksThatDoNotMatchChangeNothingAndAPayloadWithANonUrlIsIgnoredWhole) {
  set_pending("C1", "V1");
  on_deep_link_event(
      client.app(), client.state,
      {"deep-link://new-url", R"(["zvk-quorvel://desktop-login?code=C1&completion=T", "no url"])"});
  on_deep_link_event(client.app(), client.state,
                     {"deep-link://new-url", R"("zvk-quorvel://desktop-login?code=C1&completion=T")"});
  on_deep_link_event(client.app(), client.state,
                     {"deep-link://new-url", R"(["zvk-quorvel://desktop-login?code=C9&completion=T"])"});
  EXPECT_FALSE(pending()->completion.has_value());
  EXPECT_EQ(client.time->waiting(), 0u);
  EXPECT_FALSE(client.main_window()->visible);

  // A second start always shows the window, with or without a matching link.
  on_second_instance(client.app(), client.state,
                     {"zvk-quorvel", "zvk-quorvel://desktop-login?code=C9&completion=T"}, "/");
  EXPECT_TRUE(client.main_window()->visible);
  EXPECT_EQ(client.time->waiting(), 0u);

  // A matching link without a token keeps the stored one and still starts a task.
  set_pending("C1", "V1", "T0");
  on_second_instance(client.app(), client.state, {"zvk-quorvel", " zvk-quorvel://desktop-login?code=C1 "},
                     "/");
  EXPECT_EQ(pending()->completion, std::optional<std::string>("T0"));
  EXPECT_TRUE(client.pump_until([&] { return client.time->waiting() == 1; }));
}

// A link reaches the sign-in by one road only: the start arguments at set-up, the shell's open request as
// the deep-link event, a second start's arguments (not as the event too). Each matching link stores its
// token and shows the window; the first starts the sign-in's one poll task.
TEST(SigninRoads, EachRoadHandsItsLinkOverOnce) {
  LoginApi api;
  SigninApp client(api.url(), true, {"zvk-quorvel", "zvk-quorvel://desktop-login?code=C1&completion=T0"});
  **client.state->pending_login.lock_or("") = PendingDesktopLogin{"C1", "V1", std::nullopt};
  auto completion = [&] { return (**client.state->pending_login.lock_or(""))->completion; };
  auto window = client.main_window();

  take_deep_links(client.app(), client.state);
  EXPECT_EQ(completion(), std::optional<std::string>("T0"));
  EXPECT_TRUE(window->visible);
  ASSERT_TRUE(client.pump_until([&] { return client.time->waiting() == 1; }));

  ASSERT_TRUE(client.app().get_window("main")->hide().ok());
  client.backend().deep_links(
      {"https://other.example/", "zvk-quorvel://desktop-login?code=C1&completion=T1"});
  ASSERT_TRUE(client.pump_until([&] { return completion() == std::optional<std::string>("T1"); }));
  EXPECT_TRUE(window->visible);

  client.backend().second_instance(
      {"/usr/bin/zvk-quorvel", "zvk-quorvel://desktop-login?code=C1&completion=T2"}, "/home/u");
  ASSERT_TRUE(client.pump_until([&] { return completion() == std::optional<std::string>("T2"); }));
  EXPECT_FALSE(client.pump_until([&] { return client.time->waiting() > 1; }, std::chrono::milliseconds(300)))
      << "a second poll task for the same sign-in";
}

// An API origin whose answers never end: each request gets a head and then JSON text without end, until
// the client hangs up or `kMostBytes` went out, as fast as it goes in (a flood) or a byte every 100 ms
// in chunks of one (a drip). Counts what each connection was sent.
class EndlessApi {
 public:
  static constexpr std::size_t kMostBytes = std::size_t{256} << 20;
  enum class Pace { Flood, Drip };
  explicit EndlessApi(Pace pace = Pace::Flood) : pace_(pace) {
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessApi() {
    stopping_ = true;
    thread_.join();
  }
  std::string url() const { return listener_.origin("http"); }
  // The bytes sent on each finished connection, once `count` have finished (bounded).
  std::vector<std::size_t> wait_finished(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, seconds(60), [&] { return sent_.size() >= count; });
    return sent_;
  }

 private:
  void serve() {
    while (const auto accepted = listener_.accept_until([this] { return stopping_.load(); })) {
      const int conn = *accepted;
      // The request: enough to have its head (the bodies are small and come with it).
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd c{conn, POLLIN, 0};
        if (::poll(&c, 1, 5000) <= 0) break;
        ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      std::size_t sent = pace_ == Pace::Flood ? flood(conn) : drip(conn);
      ::close(conn);
      std::lock_guard lock(mutex_);
      sent_.push_back(sent);
      changed_.notify_all();
    }
  }

  std::size_t flood(int conn) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"status\":\"pending\",\"x\":\"";
    std::size_t sent = 0;
    std::string chunk(65536, 'a');
    if (::send(conn, head.data(), head.size(), MSG_NOSIGNAL) <= 0) return 0;
    while (!stopping_ && sent < kMostBytes) {
      ssize_t n = ::send(conn, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }
  std::size_t drip(int conn) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    if (::send(conn, head.data(), head.size(), MSG_NOSIGNAL) <= 0) return 0;
    std::size_t sent = 0;
    for (;;) {
      // The pace: a wait for the client to hang up, a tenth of a second at a time.
      pollfd hang_up{conn, POLLRDHUP, 0};
      if (stopping_ || ::poll(&hang_up, 1, 100) != 0) break;
      const std::string chunk = "1\r\n \r\n";
      if (::send(conn, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
      ++sent;
    }
    return sent;
  }

  const Pace pace_;
  test::LoopbackListener listener_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::size_t> sent_;
};

// The peak resident size since the last reset_peak_rss, in KiB.
std::size_t peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

TEST(SigninEndlessAnswers, AnAnswerThatNeverEndsIsReadOnlyUpToTheBound) {
  EndlessApi api;
  SigninApp client(api.url());
  reset_peak_rss();
  const std::size_t before = peak_rss_kib();

  shell::ReplyOutcome reply = client.call("desktop_login_start_browser_login");
  EXPECT_EQ(reply.failure, nlohmann::json("Desktop login response was invalid: HTTP request to " + api.url() +
                                          " failed: the response body is larger than 65536 bytes"));

  **client.state->pending_login.lock_or("") = PendingDesktopLogin{"C1", "V1", std::nullopt};
  asio::co_spawn(client.app().runtime().executor(),
                 run_desktop_login_poll(client.app(), client.state, api.url(), "C1", "V1", kWeb, 1),
                 asio::detached);
  ASSERT_TRUE(client.pump_until([&] { return client.time->waiting() >= 1; }));
  client.time->advance(seconds(1));
  // The poll fails (one poll lost) and the task sleeps for the next.
  std::vector<std::size_t> sent = api.wait_finished(2);
  ASSERT_EQ(sent.size(), 2u) << "the client never hung up";
  ASSERT_TRUE(client.pump_until([&] { return client.time->waiting() >= 1; }, seconds(30)));
  for (std::size_t bytes : sent)
    EXPECT_LT(bytes, std::size_t{64} << 20) << "the client read on past its bound";
  EXPECT_LT(peak_rss_kib() - before, std::size_t{64} * 1024) << "KiB more at the peak";
  EXPECT_TRUE((**client.state->pending_login.lock_or(""))->login_code == "C1");
}

asio::awaitable<void> post_and_keep(shell::App app, std::string url, std::chrono::milliseconds time_limit,
                                    std::shared_ptr<std::optional<Result<HttpResponse>>> kept) {
  auto posted = post_login_json(app, std::move(url), "{}", time_limit);
  auto response = co_await std::move(posted);
  kept->emplace(std::move(response));
}

TEST(SigninEndlessAnswers, AnAnswerThatDripsEndsAtTheRequestsTimeLimit) {
  EndlessApi api(EndlessApi::Pace::Drip);
  SigninApp client(api.url());
  auto kept = std::make_shared<std::optional<Result<HttpResponse>>>();
  const auto began = std::chrono::steady_clock::now();
  asio::co_spawn(client.app().runtime().executor(), post_and_keep(client.app(), api.url(), seconds(1), kept),
                 asio::detached);
  ASSERT_TRUE(client.pump_until([&] { return kept->has_value(); }, seconds(30))) << "the request never ended";
  EXPECT_LT(std::chrono::steady_clock::now() - began, seconds(10));
  const Result<HttpResponse>& response = **kept;
  ASSERT_TRUE(response.ok()) << response.error().sentence();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body_error, "HTTP request to " + api.url() + " failed: timed out");
  ASSERT_EQ(api.wait_finished(1).size(), 1u) << "the client never hung up";
}

TEST_F(SigninFlow, HungStartRequestsHoldNoWorkerOfTheRuntime) {
  // A listener that never accepts: requests are sent and never answered.
  std::optional<test::LoopbackListener> listener(std::in_place);
  testing::ScopedEnv env;
  env.set("ZVK_DESKTOP_API_URL", listener->origin("http"));

  // More hung calls than the runtime has workers.
  std::vector<std::shared_ptr<std::optional<shell::ReplyOutcome>>> answers;
  for (int i = 0; i < 4; ++i) {
    auto answer = std::make_shared<std::optional<shell::ReplyOutcome>>();
    answers.push_back(answer);
    shell::CommandCall call{"desktop_login_start_browser_login", nlohmann::json(),
                            shell::CallOrigin{"main", "main", kWeb}, client.app(),
                            shell::Reply("x", [answer](shell::ReplyOutcome o) { *answer = std::move(o); })};
    ASSERT_TRUE(dispatch_desktop_command(call));
  }
  std::promise<void> ran;
  auto ran_future = ran.get_future();
  client.app().runtime().spawn([&ran]() { ran.set_value(); });
  EXPECT_TRUE(
      client.pump_until([&] { return ran_future.wait_for(seconds(0)) == std::future_status::ready; }));
  for (auto& a : answers)
    EXPECT_FALSE(a->has_value());

  // Closing the listener ends the requests; every call is answered.
  listener.reset();
  EXPECT_TRUE(client.pump_until(
      [&] {
        for (auto& a : answers)
          if (!a->has_value()) return false;
        return true;
      },
      seconds(30)));
  for (auto& a : answers) {
    if (a->has_value()) {
      EXPECT_FALSE((*a)->ok);
    }
  }
}

}  // namespace
}  // namespace zvk

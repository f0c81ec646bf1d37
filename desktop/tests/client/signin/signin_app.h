/*
 * Two test helpers. LoginApi serves the sign-in endpoints from a local test HTTP server: start
 * returns one settable response, poll pops a FIFO queue, and every request is recorded under one
 * mutex whose condition variable wakes waiters. SigninApp points the client at that origin through
 * environment variables, then builds the headless shell with its plug-ins and command handler on a
 * shared manual clock. It then manages a DesktopState and may open a hidden main window. Tests
 * drive it through call, pump_until and the shared ManualTime. The LoginApi must be built first,
 * since its url is passed to SigninApp.
 */
#pragma once

// A headless client for the sign-in tests: the runtime on a manual clock, the single-instance (with the
// client's callback), opener and deep-link plug-ins, window "main", DesktopState, and a stand-in API origin
// on 127.0.0.1 whose answers a test scripts. The test's thread is the shell's main thread.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/commands/command_table.h"
#include "client/signin/deep_links.h"
#include "client/state/desktop_state.h"
#include "context/static_config.h"
#include "headless_app.h"
#include "shell/app_builder.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/manual_time.h"
#include "shell/plugins/plugins.h"
#include "shell/window.h"
#include "support/scoped_env.h"
#include "support/test_dir.h"
#include "support/test_http_server.h"

namespace zvk::testing {

// The API origin's sign-in endpoints. Answers are whole HTTP responses; polls take the queued answers
// in order, and "pending" once the queue is empty.
class LoginApi {
 public:
  // The handler captures this. server_ is declared last, so it is constructed only after the
  // mutex, queues and default start answer it reads.
  LoginApi() : server_([this](const test::RawRequest& request) { return answer(request); }) {}

  // Builds a whole response with Connection: close and a Content-Length equal to the body's byte
  // count, so json(404, "{}") sends Content-Length: 2. The reason phrase is always X.
  static std::string json(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }
  static std::string start_answer(const std::string& code, std::uint64_t interval = 5,
                                  const std::string& complete = "https://login.example/verify?code=C") {
    // The unknown extra member checks that the client's decoder tolerates members it does not
    // know.
    return "{\"login_code\":\"" + code +
           "\",\"verification_uri\":\"https://login.example/verify\",\"verification_uri_complete\":\"" +
           complete + "\",\"expires_in\":600,\"interval\":" + std::to_string(interval) +
           ",\"display_name\":\"Desk\",\"platform\":\"windows\",\"extra\":[1]}";
  }
  // error_member is spliced in raw after status, so it must begin with a comma, as in
  // ",\"error\":null".
  static std::string poll(const std::string& status, const std::string& error_member = "") {
    return json(200, "{\"status\":\"" + status + "\"" + error_member + "}");
  }

  void set_start(std::string response) {
    std::lock_guard lock(mutex_);
    start_ = std::move(response);
  }
  void queue_poll(std::string response) {
    std::lock_guard lock(mutex_);
    polls_.push_back(std::move(response));
  }
  std::vector<test::RawRequest> requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<test::RawRequest> out;
    for (const auto& r : seen_) {
      if (r.target() == path) out.push_back(r);
    }
    return out;
  }
  std::size_t count_requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : seen_)
      n += r.target() == path ? 1 : 0;
    return n;
  }
  // Blocks until `count` requests for `path` were answered (bounded).
  bool wait_requests(const std::string& path, std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate recounts under the lock on each wake-up. The call returns false if the count
    // is still short after 10 real seconds.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      std::size_t n = 0;
      for (const auto& r : seen_)
        n += r.target() == path ? 1 : 0;
      return n >= count;
    });
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

 private:
  std::string answer(const test::RawRequest& request) {
    std::string response;
    {
      std::lock_guard lock(mutex_);
      if (request.target() == "/auth/desktop-login/start") {
        response = start_;
      } else if (request.target() == "/auth/desktop-login/poll") {
        if (polls_.empty()) {
          // An empty queue answers pending, so a poll task never runs out of answers.
          response = poll("pending");
        } else {
          response = polls_.front();
          polls_.pop_front();
        }
      } else {
        response = json(404, "{}");
      }
    }
    // Recorded only once answered, so that a test that saw the request also sees its answer's effects
    // start.
    std::lock_guard lock(mutex_);
    seen_.push_back(request);
    changed_.notify_all();
    return response;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // The default start answer gives code C1 with interval 5, so a start command works without any
  // set-up.
  std::string start_ = json(200, start_answer("C1"));
  std::deque<std::string> polls_;
  std::vector<test::RawRequest> seen_;
  test::TestHttpServer server_;
};

class SigninApp {
 public:
  explicit SigninApp(const std::string& api_url, bool with_window = true,
                     std::vector<std::string> args = {"zvk-quorvel"}) {
    // This origin matches the page origin that call gives in its CallOrigin.
    env_.set("ZVK_DESKTOP_WEB_URL", std::string("http://127.0.0.1:14999"));
    env_.set("ZVK_DESKTOP_API_URL", api_url);
    auto backend = std::make_unique<shell::headless::HeadlessBackend>();
    backend_ = backend.get();
    shell::ShellContext context;
    context.identifier = "com.zvkquorvel.desktop";
    context.product_name = "ZVK Quorvel";
    context.args = std::move(args);
    // All paths sit under a fresh test folder, so instances share no config or local files.
    context.paths = shell::Paths{dir_ / "config", dir_ / "local", dir_ / "zvk-quorvel"};
    context.plugin_config["deep-link"] = {{"desktop", {{"schemes", {std::string(kDeepLinkScheme)}}}}};
    // The runtime sleeps on the manual clock, so a sleeping task wakes only when a test advances
    // time.
    context.runtime.time = time;
    context.runtime.async_threads = 2;
    context.runtime.blocking_threads = 2;
    shell::StateFlags kinds = shell::StateFlags::all();
    kinds.visible = false;
    auto built =
        shell::AppBuilder()
            .plugin(std::make_unique<shell::SingleInstancePlugin>(
                [](shell::App app, std::vector<std::string> args, std::string cwd) {
                  on_second_instance(app, app.try_state<DesktopState>(), args, cwd);
                }))
            .plugin(std::make_unique<shell::OpenerPlugin>())
            .plugin(std::make_unique<shell::DeepLinkPlugin>())
            .plugin(std::make_unique<shell::WindowStatePlugin>(kinds, std::vector<std::string>{"main"}))
            .invoke_handler(dispatch_desktop_command)
            .build(std::move(context), std::move(backend));
    // On a failed build, running_ and state stay null and the destructor skips running the app.
    if (!built) {
      ADD_FAILURE() << built.error().sentence();
      return;
    }
    running_ = std::move(built).value();
    app_ = running_->handle();
    app_.manage(std::make_shared<DesktopState>(DesktopSettings{}, false));
    state = app_.try_state<DesktopState>();
    if (with_window) {
      // The window starts hidden, so tests can check that a link or a second start shows it.
      auto window = shell::WindowBuilder(app_, "main", "zvk://localhost/index.html").visible(false).build();
      EXPECT_TRUE(window.ok());
    }
  }
  ~SigninApp() {
    if (running_) {
      shell::App app = app_;
      // Exit is scheduled for when the backend goes idle, so run drains posted work before
      // returning. The handle is then cleared before running_ is dropped.
      backend_->when_idle([app] { app.exit(0); });
      (void)running_->run();
    }
    app_ = shell::App();
    running_.reset();
  }

  const shell::App& app() const { return app_; }
  shell::headless::HeadlessBackend& backend() { return *backend_; }
  std::shared_ptr<shell::headless::HeadlessWindow> main_window() { return backend_->window("main"); }

  // Runs the main thread's posted work until `done` holds (bounded by real time).
  template <typename Pred>
  bool pump_until(Pred done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return testing::pump_until(*backend_, std::move(done), bound);
  }

  // A page call of `command` from window "main"; its answer once it came.
  shell::ReplyOutcome call(const std::string& command) {
    auto answer = std::make_shared<std::promise<shell::ReplyOutcome>>();
    auto future = answer->get_future();
    auto once = std::make_shared<std::once_flag>();
    shell::CommandCall call{command, nlohmann::json(),
                            shell::CallOrigin{"main", "main", "http://127.0.0.1:14999/"}, app_,
                            shell::Reply(command, [answer, once](shell::ReplyOutcome outcome) {
                              // Only the first outcome reaches the promise, because setting a
                              // promise twice throws.
                              std::call_once(*once, [&] { answer->set_value(std::move(outcome)); });
                            })};
    EXPECT_TRUE(dispatch_desktop_command(call));
    EXPECT_TRUE(pump_until([&] {
      return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << command
        << " did not answer";
    return future.get();
  }

  // Moves the clock one period on once a task sleeps.
  void advance_after_sleepers(std::size_t sleepers, std::chrono::seconds step) {
    ASSERT_TRUE(time->wait_for_sleepers(sleepers)) << "no task went to sleep";
    time->advance(step);
  }

  std::shared_ptr<shell::headless::ManualTime> time = std::make_shared<shell::headless::ManualTime>();
  std::shared_ptr<DesktopState> state;

 private:
  ScopedEnv env_;
  test::TestDir folder_;
  // Initialized from folder_, which is declared just before it and so already exists.
  std::filesystem::path dir_ = folder_.path();
  // Points into the backend that running_ owns after build, so it is valid only while running_
  // lives.
  shell::headless::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::RunningApp> running_;
  shell::App app_;
};

}  // namespace zvk::testing

// The embedded start page in a real web view: served under the shell's local origin with the client's
// command grants, answered by a test command handler in place of the command table.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "context/app_context.h"
#include "context/shell_context.h"
#include "shell/app_builder.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/local_scheme.h"
#include "shell/window.h"
#include "support/process.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;

// Runs in every document before its own scripts and reports through the document title, which the
// window's title handler receives: the start page's text once it is no longer the opening line, and
// for a page of the web origin its address and history length when it has loaded.
constexpr const char* kReporter = R"js(
(() => {
  const report = (text) => { document.title = "report:" + text; };
  if (location.protocol === "http:") {
    addEventListener("load", () => report("loaded " + location.href + " " + history.length));
    return;
  }
  // Once: the report itself changes the title element, which would call the observer again.
  const observer = new MutationObserver(() => {
    const main = document.querySelector("main");
    if (main && main.textContent !== "Opening ZVK Quorvel..." && document.body) {
      observer.disconnect();
      report(document.body.textContent.trim());
    }
  });
  observer.observe(document, { childList: true, subtree: true, characterData: true });
})();
)js";

// The loopback web origin: the fixture server, stopped with the test.
class AppServer {
 public:
  // Starts the fixture server on Node with piped input and output, and reads its first output line
  // as the port; if no line arrives within 10 s, atoi of the empty text gives 0, which the tests
  // assert against.
  AppServer() {
    SpawnOptions options;
    options.argv = {"node", std::string(ZVK_TEST_FIXTURES) + "/start_page/app_server.js"};
    options.stdin_mode = Stdio::Pipe;
    options.stdout_mode = Stdio::Pipe;
    auto child = spawn(options);
    if (!child.ok()) {
      // ADD_FAILURE rather than ASSERT, since a constructor cannot return through ASSERT; port_
      // stays 0.
      ADD_FAILURE() << child.error().sentence();
      return;
    }
    child_.emplace(std::move(child).value());
    const std::string line = read_line(10s);
    port_ = std::atoi(line.c_str());
  }
  ~AppServer() {
    if (!child_) return;
    child_->stdin_pipe() = Fd();  // the server ends when its input closes
    // Waits up to 5 s for the server to end; if the wait fails or the status is false, the process
    // is killed.
    if (auto status = child_->wait_for(5s); !status.ok() || !*status) (void)child_->kill();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

 private:
  // Reads one byte at a time so nothing past the line feed is consumed; the 100 ms poll timeout
  // lets the loop check the deadline. A read that returns 0 or fails ends the loop with the
  // partial line.
  std::string read_line(std::chrono::milliseconds timeout) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{child_->stdout_pipe().get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(child_->stdout_pipe().get(), &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  std::optional<Child> child_;
  int port_ = 0;
};

// The display as it is when a scenario times out, as <test>.png in the working folder (next to ctest's
// log).
void save_screenshot() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  // Names the file suite.test.png after the running test.
  const std::string file = std::string(info->test_suite_name()) + "." + info->name() + ".png";
  SpawnOptions options;
  // Captures the root window with the import command; if the spawn fails, no screenshot is taken
  // and nothing is reported.
  options.argv = {"import", "-window", "root", file};
  if (auto child = spawn(options); child.ok()) {
    if (auto status = child->wait_for(15s); !status.ok() || !*status) (void)child->kill();
    std::printf("screenshot of the timed-out scenario: %s\n", file.c_str());
  }
}

// Collects a run's results: each report in arrival order, the count of bootstrap calls that
// reached the handler, and the exit code, which stays empty if the app could not be built.
struct Observed {
  std::vector<std::string> reports;
  int bootstrap_calls = 0;
  std::optional<int> exit_code;
};

struct Scenario {
  std::string window_label = "main";
  // Answers each desktop_bootstrap call that the handler receives.
  std::function<void(shell::CommandCall&)> answer_bootstrap;
  // Sees each report; returns true when the scenario is over.
  std::function<bool(const std::string& report, shell::Window& window)> on_report;
};

// Builds a shell with the client's context on the GTK backend, opens the start page in a window and
// runs until the scenario is over (or 30 s pass).
Observed run_start_page(const Scenario& scenario) {
  Observed observed;
  // The context the client builds, with its command grants, under an identifier of the test's own.
  shell::ShellContext context =
      make_shell_context(build_app_context(embedded_start_page()), {"start-page-test"});
  context.identifier = "com.zvkquorvel.desktop.starttest";

  // The mutex, the ended condition and the over flag let run_start_page stop the watchdog once the
  // loop returns.
  std::mutex mutex;
  std::condition_variable ended;
  bool over = false;
  // Started in setup, so it is joinable only if setup ran.
  std::thread watchdog;

  shell::AppBuilder builder;
  builder
      .invoke_handler([&](shell::CommandCall& call) {
        // Any other command is not handled here, and the handler returns false for it.
        if (call.command != "desktop_bootstrap") return false;
        ++observed.bootstrap_calls;
        scenario.answer_bootstrap(call);
        return true;
      })
      .setup([&](shell::App app) -> Status {
        // Captures app by value because the thread outlives the setup callback; after 30 s without
        // over, it saves a screenshot and ends the run with code 2.
        watchdog = std::thread([&, app] {
          std::unique_lock lock(mutex);
          // wait_for with a predicate returns false only when the time runs out while over is
          // still false.
          if (!ended.wait_for(lock, 30s, [&] { return over; })) {
            save_screenshot();
            app.exit(2);
          }
        });
        auto window = shell::WindowBuilder(app, scenario.window_label, shell::local_page_url("index.html"))
                          .initialization_script(kReporter)
                          .inner_size(800, 600)
                          .on_document_title_changed([&, app](shell::Window& w, const std::string& title) {
                            // Titles that are not reports, such as the page's own, are ignored;
                            // substr(7) drops the "report:" prefix.
                            if (!title.starts_with("report:")) return;
                            observed.reports.push_back(title.substr(7));
                            // The scenario decides when the run ends, and exit(0) gives the exit
                            // code 0 the tests expect.
                            if (scenario.on_report(observed.reports.back(), w)) app.exit(0);
                          })
                          .build();
        // A failed window build fails setup, and with it the run.
        if (!window.ok()) return window.error();
        return ok_status();
      });
  shell::gtk::GtkBackendOptions options;
  options.identifier = context.identifier;
  auto app = builder.build(std::move(context), shell::gtk::make_gtk_backend(options));
  if (!app.ok()) {
    ADD_FAILURE() << app.error().sentence();
    return observed;
  }
  // run blocks until the loop ends; the exit code is 2 if the watchdog fired.
  observed.exit_code = (*app)
                           ->run([](shell::App, shell::RunEvent& event) {
                             // Only the scenario's own exit ends the loop.
                             if (event.kind == shell::RunEventKind::ExitRequested && !event.exit_code) {
                               // An exit request without a code, such as closing the window, is
                               // refused, so only app.exit ends the run.
                               event.prevent_exit = true;
                             }
                           })
                           .exit_code;
  {
    std::lock_guard lock(mutex);
    // over is set under the lock so the watchdog's predicate sees it; the notify then wakes the
    // watchdog before its 30 s are up.
    over = true;
  }
  ended.notify_all();
  // Joined before returning because the thread's lambda refers to this function's locals.
  if (watchdog.joinable()) watchdog.join();
  return observed;
}

void answer_web_url(shell::CommandCall& call, nlohmann::json web_url) {
  // webUrl is the field under test; available and platform have fixed values.
  nlohmann::json info = {{"available", true}, {"platform", "windows"}, {"webUrl", std::move(web_url)}};
  call.reply.resolve(info.dump());
}

// The start page replaces itself with the web URL, so history.back has nowhere to go: after it,
// the address is unchanged and the history length is still 1.
TEST(StartPageWindow, ReplacesItselfWithTheWebUrlAndLeavesNoHistoryEntry) {
  AppServer server;
  ASSERT_NE(server.port(), 0);
  const std::string web_url = server.url("/trade");
  Scenario scenario;
  scenario.answer_bootstrap = [&](shell::CommandCall& call) { answer_web_url(call, web_url); };
  scenario.on_report = [&](const std::string& report, shell::Window& window) {
    if (report.starts_with("loaded ")) {
      // After the load report, goes back and, 500 ms later, reports the address and history length
      // through the same title channel.
      window.evaluate_script(
          "history.back(); setTimeout(() => { document.title = 'report:after-back ' + location.href + ' ' + "
          "history.length; }, 500);");
      return false;
    }
    return report.starts_with("after-back ");
  };
  const Observed observed = run_start_page(scenario);
  EXPECT_EQ(observed.exit_code, 0);
  EXPECT_EQ(observed.bootstrap_calls, 1);
  EXPECT_EQ(observed.reports,
            (std::vector<std::string>{"loaded " + web_url + " 1", "after-back " + web_url + " 1"}));
}

TEST(StartPageWindow, AnAnswerWithoutAUsableWebUrlShowsTheNotConfiguredText) {
  struct Case {
    const char* name;
    std::function<void(shell::CommandCall&)> answer;
  };
  // Each answer lacks a usable webUrl: empty, missing, or a null result.
  const Case cases[] = {
      {"empty webUrl", [](shell::CommandCall& call) { answer_web_url(call, ""); }},
      {"no webUrl", [](shell::CommandCall& call) { call.reply.resolve(R"({"available":true})"); }},
      {"null answer", [](shell::CommandCall& call) { call.reply.resolve("null"); }},
  };
  for (const auto& c : cases) {
    Scenario scenario;
    scenario.answer_bootstrap = c.answer;
    // Ends on the first report, which must be the not-configured text alone.
    scenario.on_report = [](const std::string&, shell::Window&) { return true; };
    const Observed observed = run_start_page(scenario);
    EXPECT_EQ(observed.exit_code, 0) << c.name;
    EXPECT_EQ(observed.reports, std::vector<std::string>{"Desktop app URL is not configured."}) << c.name;
  }
}

TEST(StartPageWindow, ARejectedBootstrapShowsTheFixedTextNeverTheRejection) {
  Scenario scenario;
  scenario.answer_bootstrap = [](shell::CommandCall& call) {
    // The rejection text must never appear; only the page's fixed failure text does.
    call.reply.reject("Desktop settings lock is unavailable");
  };
  scenario.on_report = [](const std::string&, shell::Window&) { return true; };
  const Observed observed = run_start_page(scenario);
  EXPECT_EQ(observed.exit_code, 0);
  EXPECT_EQ(observed.bootstrap_calls, 1);
  EXPECT_EQ(observed.reports, std::vector<std::string>{"Unable to open ZVK Quorvel."});
}

TEST(StartPageWindow, InAnotherWindowTheBootstrapIsRefusedAndTheFixedTextShows) {
  Scenario scenario;
  scenario.window_label = "secondary";
  // The grants cover only "main", so from "secondary" the call is refused before it reaches the
  // handler, leaving bootstrap_calls at 0.
  scenario.answer_bootstrap = [](shell::CommandCall& call) { answer_web_url(call, "http://127.0.0.1:9/"); };
  scenario.on_report = [](const std::string&, shell::Window&) { return true; };
  const Observed observed = run_start_page(scenario);
  EXPECT_EQ(observed.exit_code, 0);
  EXPECT_EQ(observed.bootstrap_calls, 0);
  EXPECT_EQ(observed.reports, std::vector<std::string>{"Unable to open ZVK Quorvel."});
}

}  // namespace
}  // namespace zvk

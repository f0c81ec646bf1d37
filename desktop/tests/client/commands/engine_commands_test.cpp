/*
 * Tests the engine commands through the full command table on a headless app. The app also manages
 * an engine host that is never started, so every command takes the no-engine path.
 * EngineCommandHarness builds the app with dispatch_desktop_command as its handler, then creates
 * and registers the host. `call` sends one page call, waits on a promise for the answer and notes
 * whether it came before the handler returned. The tests check the refusal when no host is
 * managed, the exact argument failures, and what each command remembers or answers while no engine
 * runs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "client/commands/command_table.h"
#include "engine/engine.h"
#include "engine/engine_host_assembly.h"
#include "engine/engine_host_test_access.h"
#include "engine/host/app_engine_shell.h"
#include "engine/host/engine_host.h"
#include "shell/app_builder.h"
#include "shell/arguments.h"
#include "shell/headless/headless_backend.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;

// A headless application whose handler is the command table, with an engine host that is never
// started (so no engine runs) unless a test leaves it out.
class EngineCommandHarness {
 public:
  // Passing false skips the host, so engine commands meet the unmanaged-argument refusal. A failed
  // build or host creation reports a test failure and returns, leaving the harness partly built.
  explicit EngineCommandHarness(bool with_host = true) {
    auto backend = std::make_unique<shell::headless::HeadlessBackend>();
    // The raw pointer is kept before the backend is moved into the builder; the destructor uses it
    // to queue the exit.
    backend_ = backend.get();
    shell::ShellContext context;
    context.identifier = "com.zvkquorvel.desktop.test";
    context.product_name = "ZVK Quorvel";
    context.paths = shell::Paths{"/nonexistent/config", "/nonexistent/data", "/nonexistent/exe"};
    auto built = shell::AppBuilder()
                     .invoke_handler(dispatch_desktop_command)
                     .build(std::move(context), std::move(backend));
    if (!built.ok()) {
      ADD_FAILURE() << built.error().sentence();
      return;
    }
    running_ = std::move(built).value();
    app_ = running_->handle();
    if (!with_host) return;
    EngineHostOptions options;
    options.identity_wait = 2s;
    auto made = create_engine_host(make_app_engine_shell(app_, {}), "http://127.0.0.1:9",
                                   "http://127.0.0.1:9", options);
    if (!made) {
      ADD_FAILURE() << made.error().sentence();
      return;
    }
    host = *made;
    // Registering the host is what lets the engine commands read their `engine` argument; without
    // it they are refused.
    manage_engine_host(app_, host);
  }
  // The app is run only here, at teardown: an idle callback asks it to exit with code 0, so the
  // run loop ends once it has nothing left to do.
  ~EngineCommandHarness() {
    if (running_) {
      shell::App app = app_;
      backend_->when_idle([app] { app.exit(0); });
      (void)running_->run();
    }
  }

  struct Answer {
    bool within_call = false;  // answered before the handler returned
    std::string text;          // the success JSON, or "error: " and the rejection
  };

  // One page call from window "main"; waits for its answer (task commands answer later).
  Answer call(const std::string& command, nlohmann::json payload = nlohmann::json()) {
    // The promise is shared with the reply callback so it stays alive even if the reply is
    // answered after this function returns.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto answered = answer->get_future();
    shell::CommandCall call{command, std::move(payload),
                            shell::CallOrigin{"main", "main", "http://127.0.0.1:9/trade"}, app_,
                            shell::Reply(command, [answer](shell::ReplyOutcome outcome) {
                              // A failure is read as a JSON string; nlohmann's get<std::string>
                              // throws if the failure holds any other JSON type.
                              answer->set_value(outcome.ok ? outcome.success_json
                                                           : "error: " + outcome.failure.get<std::string>());
                            })};
    EXPECT_TRUE(dispatch_desktop_command(call)) << command;
    Answer out;
    // A zero wait tells whether the answer was already set when the handler returned; the 10
    // second wait then covers task commands that answer later.
    out.within_call = answered.wait_for(0s) == std::future_status::ready;
    if (answered.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << command << " was not answered";
      return out;
    }
    out.text = answered.get();
    return out;
  }

  std::shared_ptr<EngineHost> host;

 private:
  shell::headless::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::RunningApp> running_;
  shell::App app_;
};

// Without a managed host, each engine command is refused with the shell's unmanaged text for
// argument `engine`, even with readable arguments.
TEST(EngineCommandTableTest, EveryEngineCommandNeedsTheManagedEngineHost) {
  EngineCommandHarness harness(false);
  const std::pair<const char*, nlohmann::json> calls[] = {
      {"desktop_engine_identity", nlohmann::json()},
      {"desktop_engine_seed", {{"identity", {"d", "s"}}}},
      {"desktop_engine_wake", {{"wake", nlohmann::json::object()}}},
      {"desktop_engine_power", {{"power", {{"source", "ac"}}}}},
      {"desktop_engine_session_changed", nlohmann::json()},
  };
  for (const auto& [command, payload] : calls) {
    EXPECT_EQ(
        harness.call(command, payload).text,
        "error: " + shell::unmanaged_argument_text(command, "engine", "zvk_quorvel_desktop::EngineHost"));
  }
}

// After every refusal the host has no remembered identity, and its next request id is still 1, so
// no bad argument reached the host.
TEST(EngineCommandTableTest, ArgumentsThatCannotBeReadAreRefusedInTheShellsWords) {
  EngineCommandHarness harness;
  struct Case {
    const char* command;
    nlohmann::json payload;
    std::string error;
  };
  const std::string seed = "error: invalid args `identity` for command `desktop_engine_seed`: ";
  // An identity is either a two-element array or an object with deviceId and sessionId. Extra
  // array elements, missing or mistyped members, null and a bare string all fail. For wake and
  // power, an empty object and a null payload both fail on the missing key.
  const Case cases[] = {
      {"desktop_engine_seed", nlohmann::json(),
       seed + "command desktop_engine_seed missing required key identity"},
      {"desktop_engine_seed",
       {{"identity", {"d"}}},
       seed + "invalid length 1, expected struct EngineIdentity with 2 elements"},
      {"desktop_engine_seed",
       {{"identity", nlohmann::json::array()}},
       seed + "invalid length 0, expected struct EngineIdentity with 2 elements"},
      {"desktop_engine_seed",
       {{"identity", {"d", "s", "x"}}},
       seed + "invalid length 3, expected fewer elements in array"},
      {"desktop_engine_seed", {{"identity", {{"deviceId", "d"}}}}, seed + "missing field `sessionId`"},
      {"desktop_engine_seed",
       {{"identity", {{"deviceId", 1}, {"sessionId", "s"}}}},
       seed + "invalid type: integer 1, expected a string"},
      {"desktop_engine_seed", {{"identity", {"d", nullptr}}}, seed + "invalid type: null, expected a string"},
      {"desktop_engine_seed",
       {{"identity", nullptr}},
       seed + "invalid type: null, expected struct EngineIdentity"},
      {"desktop_engine_seed",
       {{"identity", "d"}},
       seed + "invalid type: string \"d\", expected struct EngineIdentity"},
      {"desktop_engine_wake", nlohmann::json::object(),
       "error: invalid args `wake` for command `desktop_engine_wake`: command desktop_engine_wake missing "
       "required "
       "key wake"},
      {"desktop_engine_power", nlohmann::json(),
       "error: invalid args `power` for command `desktop_engine_power`: command desktop_engine_power "
       "missing "
       "required key power"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(harness.call(c.command, c.payload).text, c.error) << c.payload.dump();
  EXPECT_FALSE(harness.host->remembered_identity().has_value());
  EXPECT_EQ(harness.host->next_request_id(), 1u);
}

TEST(EngineCommandTableTest, WithoutAnEngineTheCommandsAnswerAsTheirRulesSay) {
  EngineCommandHarness harness;
  struct Case {
    const char* command;
    nlohmann::json payload;
    std::string answer;
  };
  // A device id of only a no-break space and a space counts as no identity. One with plain spaces
  // around a letter is accepted as given, and extra members are ignored. Power answers null even
  // with no engine, but it rejects an unknown source.
  const Case cases[] = {
      {"desktop_engine_identity", nlohmann::json(), "error: The desktop engine is not running"},
      {"desktop_engine_seed",
       {{"identity", {{"deviceId", "\u00a0 "}, {"sessionId", "s"}}}},
       "error: The window named no identity."},
      {"desktop_engine_seed",
       {{"identity", {{"deviceId", " d "}, {"sessionId", "s"}, {"other", 1}}}},
       "error: The desktop engine is not running"},
      {"desktop_engine_wake", {{"wake", nullptr}}, "error: The desktop engine is not running"},
      {"desktop_engine_power", {{"power", {{"source", "ac"}, {"batteryPercent", 80}}}}, "null"},
      {"desktop_engine_power", {{"power", {{"source", "mains"}}}}, "error: Unknown power source"},
  };
  for (const Case& c : cases) {
    auto answer = harness.call(c.command, c.payload);
    EXPECT_EQ(answer.text, c.answer) << c.command << " " << c.payload.dump();
  }
  // The host remembers the last accepted identity without trimming. It also keeps the power
  // message it built, with batteryPercent as a floating value and a type member added.
  EXPECT_EQ(harness.host->remembered_identity(), (EngineIdentity{" d ", "s"}));
  EXPECT_EQ(harness.host->stored_power_message()->dump(),
            R"({"batteryPercent":80.0,"source":"ac","type":"power"})");

  // The array form is the same identity.
  EXPECT_EQ(harness.call("desktop_engine_seed", {{"identity", {"d2", " s2"}}}).text,
            "error: The desktop engine is not running");
  // A later seed replaces the remembered identity, whitespace included.
  EXPECT_EQ(harness.host->remembered_identity(), (EngineIdentity{"d2", " s2"}));
}

// session_changed answers before the handler returns, and the test then reads the host's
// session-check flag under its mutex.
TEST(EngineCommandTableTest, SessionChangedIsAnsweredWithinTheCallAndWakesTheRelay) {
  EngineCommandHarness harness;
  auto answer = harness.call("desktop_engine_session_changed");
  EXPECT_TRUE(answer.within_call);
  EXPECT_EQ(answer.text, "null");
  std::lock_guard lock(EngineHostTestAccess::session_check(*harness.host).mutex);
  EXPECT_TRUE(EngineHostTestAccess::session_check(*harness.host).value);
}

}  // namespace
}  // namespace zvk

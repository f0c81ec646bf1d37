/*
 * Tests the runtime watchdog, which reloads the page when an armed page stops sending pings. The
 * pure pieces are tested first: watchdog_reload_route maps any route to the trade page to reload,
 * decode_watchdog_ping reads the page's ping, desktop_runtime_watchdog_ping normalises it into the
 * shared watchdog_record and closes the sign-in window, and take_due_watchdog_reload decides and
 * records a reload. WatchdogLoop then runs the real task on a manual clock against a headless
 * window. The last test drives the same ping through the page command.
 */
#include "client/watchdog/runtime_watchdog.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "client/state/desktop_state.h"
#include "client/watchdog/watchdog_commands.h"
#include "client/watchdog/watchdog_ping.h"
#include "client/watchdog/watchdog_route.h"
#include "headless_app.h"
#include "shell/runtime.h"
#include "shell/window.h"
#include "support/scoped_env.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::HeadlessApp;

TEST(WatchdogReloadRouteTest, EachRouteReloadsItsTradePageWithOneMarker) {
  struct Case {
    const char* route;
    const char* want;
  };
  // Traced examples: "/AI/bot-7/logs" keeps only the bot id under /trade, and other pages fall
  // back to plain /trade. A query and fragment on a trade route are kept, but any key that decodes
  // to the marker ("desktop%5Fwatchdog") is dropped, while "desktop+watchdog" is kept. A bare key
  // "a" gains "=", the case and trailing slash of "/TRADE/" stay, and "trade" gains its leading
  // slash.
  const Case cases[] = {
      {"/", "/trade?desktop_watchdog=reloaded"},
      {"/trade/x?y=1#z", "/trade/x?y=1&desktop_watchdog=reloaded#z"},
      {"/AI/bot-7/logs", "/trade/bot-7?desktop_watchdog=reloaded"},
      {"/screener/Bot-9/", "/trade/Bot-9?desktop_watchdog=reloaded"},
      {"/history", "/trade?desktop_watchdog=reloaded"},
      {"/settings/x", "/trade?desktop_watchdog=reloaded"},
      {"/login", "/trade?desktop_watchdog=reloaded"},
      {"/trade?desktop_watchdog=reloaded&a=1", "/trade?a=1&desktop_watchdog=reloaded"},
      {"/trade?desktop%5Fwatchdog=x&desktop+watchdog=y",
       "/trade?desktop+watchdog=y&desktop_watchdog=reloaded"},
      {"/trade?a", "/trade?a=&desktop_watchdog=reloaded"},
      {"/trade?desktop_watchdog=x", "/trade?desktop_watchdog=reloaded"},
      {"/TRADE/", "/TRADE/?desktop_watchdog=reloaded"},
      {"trade", "/trade?desktop_watchdog=reloaded"},
  };
  // The marker is always appended last, so exactly one copy appears.
  for (const auto& c : cases)
    EXPECT_EQ(watchdog_reload_route(c.route), c.want) << c.route;
}

// The object form may omit active and may carry extra members. The array form needs exactly five
// elements in the order active, profileIds, route, visible, online. A null active is accepted, but
// a null visible is not.
TEST(WatchdogPingTest, ThePingReadsAnObjectOrAFiveElementArray) {
  struct Case {
    const char* what;
    json value;
    // An empty string means the value must decode without error.
    std::string want_error;  // empty: accepted
  };
  const Case cases[] = {
      {"object",
       json{{"active", true},
            {"profileIds", {"p1"}},
            {"route", "/trade"},
            {"visible", true},
            {"online", true}},
       ""},
      {"object without active",
       json{{"profileIds", json::array()}, {"route", "/"}, {"visible", false}, {"online", true}}, ""},
      {"an extra member",
       json{{"profileIds", json::array()}, {"route", "/"}, {"visible", true}, {"online", true}, {"foo", 1}},
       ""},
      {"array with null active", json::array({nullptr, {"p1"}, "/trade", true, true}), ""},
      {"one element", json::array({true}),
       "invalid length 1, expected struct DesktopRuntimeWatchdogPing with 5 elements"},
      {"six elements", json::array({true, {"p1"}, "/trade", true, true, 1}),
       "invalid length 6, expected fewer elements in array"},
      {"visible null",
       json{{"profileIds", json::array()}, {"route", "/"}, {"visible", nullptr}, {"online", true}},
       "invalid type: null, expected a boolean"},
      {"missing route and online", json{{"profileIds", json::array()}, {"visible", true}},
       "missing field `route`"},
      {"a profile id that is no text",
       json{{"profileIds", {1}}, {"route", "/"}, {"visible", true}, {"online", true}},
       "invalid type: integer 1, expected a string"},
      {"a string", json("ping"), "invalid type: string \"ping\", expected struct DesktopRuntimeWatchdogPing"},
  };
  for (const auto& c : cases) {
    auto ping = decode_watchdog_ping(c.value);
    if (c.want_error.empty()) {
      EXPECT_TRUE(ping.ok()) << c.what << ": " << ping.error().sentence();
    } else {
      ASSERT_FALSE(ping.ok()) << c.what;
      EXPECT_EQ(ping.error().sentence(), c.want_error) << c.what;
    }
  }
}

// Active, one profile, visible and online, so it arms the watchdog.
DesktopRuntimeWatchdogPing armed_ping(std::string route = "/trade") {
  return DesktopRuntimeWatchdogPing{true, {"p1"}, std::move(route), true, true};
}

TEST(WatchdogPingTest, ThePingIsNormalisedBeforeItIsStored) {
  DesktopState state({}, false);
  const MonotonicInstant now{10s};

  // visible and online are stored as sent, even when false.
  auto answer =
      desktop_runtime_watchdog_ping(state, {true, {"b", " a ", "B", "a", "\u3000"}, "/x", false, false}, now);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->profileIds, (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_FALSE(state.watchdog_record.lock().guard->visible);
  EXPECT_FALSE(state.watchdog_record.lock().guard->online);

  struct RouteCase {
    std::string route;
    std::string want;
  };
  // This route is "/" plus 80 ASCII bytes plus 119 two-byte characters, 319 bytes in all. It is
  // stored as its first 1 + 80 + 79 × 2 = 239 bytes, that is 200 characters, so the cut counts
  // characters and never splits one.
  const std::string long_route = "/" + std::string(80, 'x') + [] {
    std::string s;
    for (int i = 0; i < 119; ++i)
      s += "\u00e9";
    return s;
  }();
  // Unlike the reload route, a route without a leading slash is stored as "/", as is an empty one.
  // Surrounding spaces are trimmed, and "//x" is kept as is.
  const RouteCase routes[] = {
      {"trade", "/"},
      {"", "/"},
      {"  /bots  ", "/bots"},
      {"//x", "//x"},
      {long_route, long_route.substr(0, 1 + 80 + 2 * 79)},
  };
  for (const auto& c : routes) {
    auto stored = desktop_runtime_watchdog_ping(state, {std::nullopt, {}, c.route, true, true}, now);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->route, c.want) << c.route;
  }
  // Each ping stores the instant it is given as the last heartbeat.
  EXPECT_EQ(state.watchdog_record.lock().guard->lastHeartbeat, now);
}

// Only active true with at least one non-blank profile keeps lastRecovery and lastReloadRoute. An
// active of false or none, or only blank profiles, clears both and answers active false.
TEST(WatchdogPingTest, OnlyAnArmedPingWithProfilesKeepsTheLastRecovery) {
  DesktopState state({}, false);
  auto set_recovery = [&] {
    auto record = state.watchdog_record.lock();
    record.guard->lastRecovery = MonotonicInstant{1s};
    record.guard->lastReloadRoute = "/trade?desktop_watchdog=reloaded";
  };
  set_recovery();
  auto answer = desktop_runtime_watchdog_ping(state, armed_ping(), MonotonicInstant{2s});
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->active);
  EXPECT_EQ(answer->lastReloadRoute, "/trade?desktop_watchdog=reloaded");

  const DesktopRuntimeWatchdogPing disarming[] = {
      {true, {" ", ""}, "/trade", true, true},
      {false, {"p1"}, "/trade", true, true},
      {std::nullopt, {"p1"}, "/trade", true, true},
  };
  for (const auto& ping : disarming) {
    set_recovery();
    auto disarmed = desktop_runtime_watchdog_ping(state, ping, MonotonicInstant{3s});
    ASSERT_TRUE(disarmed.ok());
    EXPECT_FALSE(disarmed->active);
    EXPECT_EQ(disarmed->lastReloadRoute, std::nullopt);
    EXPECT_EQ(state.watchdog_record.lock().guard->lastRecovery, std::nullopt);
  }
  // active is stored as sent, so the last ping, with no active, leaves it empty.
  EXPECT_EQ(state.watchdog_record.lock().guard->active, std::nullopt);
}

// The answer serialises compactly with its keys in a fixed order, with reloadCount 0 and
// lastReloadRoute null before any reload.
TEST(WatchdogPingTest, TheAnswerIsCompactJsonInDeclaredOrder) {
  DesktopState state({}, false);
  auto answer = desktop_runtime_watchdog_ping(state, armed_ping(), MonotonicInstant{1s});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*encode_watchdog_state(*answer),
            R"({"available":true,"active":true,"profileIds":["p1"],"route":"/trade","reloadCount":0,)"
            R"("lastReloadRoute":null})");
}

// A ping from any route outside sign-in clears sign_in_window, even through a poisoned lock.
// "/login/x" and "/Register" leave it open, so the sign-in match covers sub-paths and ignores
// case.
TEST(WatchdogPingTest, ARouteOutsideSignInClosesTheSignInWindowEvenWhenItsLockIsPoisoned) {
  struct Case {
    const char* route;
    bool poisoned;
    bool closes;
  };
  const Case cases[] = {{"/trade", false, true},
                        {"/trade", true, true},
                        {"/login/x", false, false},
                        {"/Register", true, false}};
  for (const auto& c : cases) {
    DesktopState state({}, false);
    *state.sign_in_window.lock().guard = MonotonicInstant{1s};
    if (c.poisoned) state.sign_in_window.poison_for_test();
    ASSERT_TRUE(desktop_runtime_watchdog_ping(state, armed_ping(c.route), MonotonicInstant{2s}).ok());
    EXPECT_EQ(!state.sign_in_window.lock().guard->has_value(), c.closes) << c.route;
  }
}

// The sign-in window is cleared before the record's lock is taken, so a failing record lock still
// leaves it closed.
TEST(WatchdogPingTest, APoisonedRecordIsReportedAfterTheSignInWindowIsClosed) {
  DesktopState state({}, false);
  *state.sign_in_window.lock().guard = MonotonicInstant{1s};
  state.watchdog_record.poison_for_test();
  auto answer = desktop_runtime_watchdog_ping(state, armed_ping(), MonotonicInstant{2s});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().sentence(), "Desktop runtime watchdog lock is unavailable");
  EXPECT_FALSE(state.sign_in_window.lock().guard->has_value());
}

// With the heartbeat at t0, 74.9 s of silence is not enough and 75 s triggers a reload that sets
// the count, lastRecovery and lastReloadRoute. The next reload needs 120 s since lastRecovery:
// 119.9 s is too early, and at 120 s the count becomes 2.
TEST(WatchdogDueTest, AReloadIsDueAfter75SilentSecondsAndAtMostEvery120) {
  const MonotonicInstant t0{1000s};
  RuntimeWatchdogRecord record;
  record.active = true;
  record.route = "/trade/x";
  record.lastHeartbeat = t0;

  EXPECT_EQ(take_due_watchdog_reload(record, t0 + 74900ms), std::nullopt);
  auto first = take_due_watchdog_reload(record, t0 + 75s);
  EXPECT_EQ(first, "/trade/x?desktop_watchdog=reloaded");
  EXPECT_EQ(record.reloadCount, 1u);
  EXPECT_EQ(record.lastRecovery, t0 + 75s);
  EXPECT_EQ(record.lastReloadRoute, first);

  EXPECT_EQ(take_due_watchdog_reload(record, t0 + 75s + 119900ms), std::nullopt);
  EXPECT_TRUE(take_due_watchdog_reload(record, t0 + 75s + 120s).has_value());
  EXPECT_EQ(record.reloadCount, 2u);

  RuntimeWatchdogRecord later = record;
  // The silence is taken as zero rather than a negative or wrapped duration.
  later.lastHeartbeat = t0 + 1h;  // a heartbeat after now counts as no silence at all
  EXPECT_EQ(take_due_watchdog_reload(later, t0 + 1000s), std::nullopt);

  // An unarmed record and an armed one with no heartbeat yet never reload, however long the wait.
  RuntimeWatchdogRecord unarmed = record;
  unarmed.active = std::nullopt;
  EXPECT_EQ(take_due_watchdog_reload(unarmed, t0 + 1h), std::nullopt);
  RuntimeWatchdogRecord silent_from_start;
  silent_from_start.active = true;
  EXPECT_EQ(take_due_watchdog_reload(silent_from_start, t0 + 1h), std::nullopt) << "no heartbeat yet";

  // The count saturates at its maximum instead of wrapping, and the reload is still returned.
  RuntimeWatchdogRecord full = record;
  full.reloadCount = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(take_due_watchdog_reload(full, t0 + 1h).has_value());
  EXPECT_EQ(full.reloadCount, std::numeric_limits<std::uint64_t>::max());
}

// The task on a manual clock: every 15 s of the test's clock one check runs on the runtime, and its
// window work waits for the main thread, which the test pumps until the task is asleep again.
class WatchdogLoop {
 public:
  // The web URL set in the environment becomes the origin of the reload navigation. The window
  // exists before the task starts, and waiting for one sleeper ensures the first advance finds the
  // task asleep on the clock.
  WatchdogLoop() {
    env_.set("ZVK_DESKTOP_WEB_URL", "http://127.0.0.1:14320");
    state_ = app_.manage_state();
    auto built = shell::WindowBuilder(app_.app(), "main", "http://127.0.0.1:14320/trade").build();
    EXPECT_TRUE(built.ok());
    app_.app().runtime().spawn(run_runtime_watchdog(app_.app(), state_));
    EXPECT_TRUE(time_->wait_for_sleepers(1));
  }

  // The heartbeat is the manual clock's current instant.
  void ping(std::string route = "/trade/bot-1") {
    ASSERT_TRUE(desktop_runtime_watchdog_ping(*state_, armed_ping(std::move(route)), time_->now()).ok());
  }

  // Moves the clock by `total` in 15 s checks, each run to its end.
  void pass(std::chrono::milliseconds total) {
    // pass(60s) runs four checks. After each advance, the main loop is pumped between 1 ms polls
    // until the task sleeps again, since its window work can only run there. A last pump then
    // flushes what the check queued.
    while (total > 0ms) {
      auto step = std::min<std::chrono::milliseconds>(total, kWatchdogCheckInterval);
      time_->advance(step);
      total -= step;
      while (!time_->wait_for_sleepers(1, 1ms))
        app_.backend().pump();
      app_.backend().pump();
    }
  }

  const shell::headless::HeadlessWindow& window() { return *app_.backend().window("main"); }
  std::shared_ptr<DesktopState> state() { return state_; }

 private:
  // time_ is declared before app_ so it exists when app_ is built with it, because members
  // initialise in declaration order.
  std::shared_ptr<shell::headless::ManualTime> time_ = std::make_shared<shell::headless::ManualTime>();
  HeadlessApp app_{{"zvk-quorvel"}, HeadlessApp::test_icon(), time_};
  testing::ScopedEnv env_;
  std::shared_ptr<DesktopState> state_;
};

// After a ping at 0 s, checks at 15 to 60 s see under 75 s of silence, and the check at 75 s
// reloads. The page is shown and unminimized, but never focused.
TEST(RuntimeWatchdogTaskTest, ASilentArmedPageIsShownAndReloadedAtItsRoute) {
  WatchdogLoop loop;
  loop.ping();
  loop.pass(60s);
  EXPECT_TRUE(loop.window().navigations.empty()) << "60 s of silence";
  loop.pass(15s);
  ASSERT_EQ(loop.window().navigations.size(), 1u);
  EXPECT_EQ(loop.window().navigations[0], "http://127.0.0.1:14320/trade/bot-1?desktop_watchdog=reloaded");
  const std::vector<std::string> want_operations = {"show", "unminimize"};
  std::vector<std::string> seen;
  for (const auto& op : loop.window().operations) {
    EXPECT_NE(op, "focus");
    if (op == "show" || op == "unminimize") seen.push_back(op);
  }
  EXPECT_EQ(seen, want_operations);

  // A ping after the reload keeps the page armed and the reload spacing: no second reload before 120 s.
  loop.ping("/trade/bot-2");
  EXPECT_EQ(loop.state()->watchdog_record.lock().guard->reloadCount, 1u);
  loop.pass(105s);
  EXPECT_EQ(loop.window().navigations.size(), 1u);
  loop.pass(15s);
  EXPECT_EQ(loop.window().navigations.size(), 2u);
  EXPECT_EQ(loop.state()->watchdog_record.lock().guard->reloadCount, 2u);
}

// No ping means the record is unarmed. Later the armed record is poisoned, and the task skips it
// instead of reloading.
TEST(RuntimeWatchdogTaskTest, AnUnarmedOrPoisonedRecordIsLeftAlone) {
  WatchdogLoop loop;
  loop.pass(300s);
  EXPECT_TRUE(loop.window().navigations.empty());
  loop.ping();
  loop.state()->watchdog_record.poison_for_test();
  loop.pass(300s);
  EXPECT_TRUE(loop.window().navigations.empty());
}

TEST(WatchdogCommandTest, ThePageCommandAnswersTheState) {
  HeadlessApp h;
  h.manage_state();
  // The "ping" argument uses the array form, and the command answers with the same JSON text as
  // encode_watchdog_state.
  shell::CommandCall call{"desktop_runtime_watchdog_ping",
                          json{{"ping", {true, {"p1"}, "/trade", true, true}}},
                          {"main", "main", "http://127.0.0.1:1/"},
                          h.app(),
                          shell::Reply("desktop_runtime_watchdog_ping", [](shell::ReplyOutcome) {})};
  auto answer = run_desktop_runtime_watchdog_ping(call);
  ASSERT_TRUE(answer.ok()) << answer.error().sentence();
  EXPECT_EQ(*answer,
            R"({"available":true,"active":true,"profileIds":["p1"],"route":"/trade","reloadCount":0,)"
            R"("lastReloadRoute":null})");
}

}  // namespace
}  // namespace zvk

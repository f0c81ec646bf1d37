/*
 * Tests how the host passes the session token, taken from the main window's cookies, to the
 * engine. A relay pass reads the cookies for the API origin, takes the first non-empty
 * session_token value, and sends a session line only when that token differs from the last one
 * sent, or when the pass is forced. A start replays the session line first, followed by the
 * remembered identity and power lines. Without an engine, the last-sent record stays unsent. A
 * relay thread makes passes at an interval and on wake-ups, and it ends when its flag's lock is
 * poisoned.
 */
#include "engine/page/engine_session_relay.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <future>

#include "engine/host/engine_line.h"
#include "engine/host/engine_supervisor.h"
#include "engine/protocol/engine_messages.h"
#include "engine_host_test_access.h"
#include "engine_test_support.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;
using testing::ClientFolder;
using testing::EventSink;
using testing::RunningHost;

shell::Cookie cookie(std::string name, std::string value) {
  shell::Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = "127.0.0.1";
  return c;
}

// What the main window's web view answers, changed by the test between relay passes.
class CookieJar {
 public:
  // The lambda captures a copy of state_'s shared_ptr, so State lives on for as long as the shell
  // keeps the callback, even after the jar is gone. Each read records the URL asked for and counts
  // the read under the mutex, then wakes anyone waiting in wait_reads.
  explicit CookieJar(testing::FakeEngineShell& shell) {
    shell.set_cookies([state = state_](const std::string& url) -> Result<std::vector<shell::Cookie>> {
      std::lock_guard lock(state->mutex);
      state->urls.push_back(url);
      ++state->reads;
      state->changed.notify_all();
      return state->answer;
    });
  }
  // Replaces what the next read returns. Reads already made keep what they returned.
  void answer(Result<std::vector<shell::Cookie>> answer) {
    std::lock_guard lock(state_->mutex);
    state_->answer = std::move(answer);
  }
  void holds_token(std::string value) { answer(std::vector<shell::Cookie>{cookie("session_token", value)}); }
  std::size_t reads() const {
    std::lock_guard lock(state_->mutex);
    return state_->reads;
  }
  // Returns true once at least count reads have happened in total, or false after the bound. The
  // count is cumulative, not per call.
  bool wait_reads(std::size_t count, std::chrono::milliseconds bound = testing::kHangBound) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, bound, [&] { return state_->reads >= count; });
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(state_->mutex);
    return state_->urls;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    // The default answer is a successful empty list, so a read before any answer is set finds no
    // cookies rather than an error.
    Result<std::vector<shell::Cookie>> answer{std::vector<shell::Cookie>{}};
    std::vector<std::string> urls;
    std::size_t reads = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Every line the engine `pid` reported reading, in order.
std::vector<std::string> engine_lines(const std::vector<nlohmann::json>& events, pid_t pid) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e.value("event", "") == "line" && e["pid"] == pid) out.push_back(e["text"].get<std::string>());
  return out;
}

// Short restart delays let a killed engine be replaced within about 50 ms.
EngineHostOptions relay_options() {
  EngineHostOptions options;
  options.restart_delays = {50ms, 50ms, 50ms, 50ms, 50ms};
  options.shutdown_grace = 2s;
  // The relay thread's own passes would mix with the passes the test makes.
  options.session_interval = std::chrono::hours(1);
  return options;
}

// Keys are in sorted order, matching how the host serializes the session line.
const std::string kNullLine = R"({"token":null,"type":"session"})";
std::string token_line(const std::string& token) {
  return R"({"token":")" + token + R"(","type":"session"})";
}

TEST(SessionRelayTest, TheEngineHearsEachChangeOfTheTokenOnceInTheOrderDecided) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("echo");
  CookieJar jar(*folder.shell);
  jar.holds_token("tok-a");
  RunningHost h(folder, relay_options());
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  const pid_t pid = (*start)["pid"];

  using Cookies = std::vector<shell::Cookie>;
  struct Step {
    const char* what;
    Result<Cookies> cookies;
    bool force;
    std::optional<std::string> line;  // what the engine receives, none for nothing
  };
  // Each step sets the cookies that the next read returns, makes one pass, and states the line
  // expected, if any. A repeated token sends nothing unless forced. A failure to answer in time,
  // or an empty value, counts as no token, while a failed read sends null. The cookie name must
  // match case, and the first non-empty session_token wins.
  const Step steps[] = {
      {"the token the start sent", Cookies{cookie("session_token", "tok-a")}, false, std::nullopt},
      {"a new token", Cookies{cookie("session_token", "tok-b")}, false, token_line("tok-b")},
      {"the same token, forced", Cookies{cookie("session_token", "tok-b")}, true, token_line("tok-b")},
      {"signed out: the cookie is gone", Cookies{cookie("other", "x")}, false, kNullLine},
      {"still signed out", Cookies{}, false, std::nullopt},
      {"an empty value is no token", Cookies{cookie("session_token", "")}, false, std::nullopt},
      {"a cookie store that does not answer in time is no token",
       Error("The cookie store did not answer within 2000 ms"), false, std::nullopt},
      {"signed in again", Cookies{cookie("session_token", "tok-c")}, false, token_line("tok-c")},
      {"the name counts case", Cookies{cookie("Session_Token", "tok-c")}, false, kNullLine},
      {"the first of two session cookies",
       Cookies{cookie("a", "1"), cookie("session_token", "tok-d"), cookie("session_token", "tok-e")}, false,
       token_line("tok-d")},
      {"an empty value after a token", Cookies{cookie("session_token", "")}, false, kNullLine},
      {"no token, forced", Cookies{}, true, kNullLine},
      {"a token before a failed read", Cookies{cookie("session_token", "tok-f")}, false, token_line("tok-f")},
      {"a failed read tells the engine null", Error("The window is closed"), false, kNullLine},
      {"a token of any bytes, unchanged", Cookies{cookie("session_token", "a b\"c\\d\xc3\xa9")}, false,
       R"({"token":"a b\"c\\d)"
       "\xc3\xa9"
       R"(","type":"session"})"},
  };

  // After each step a marker line, so that what the step sent is what comes between two markers.
  std::size_t seen = 1;  // the start's session line
  ASSERT_TRUE(sink.wait_until([&](const auto& all) { return engine_lines(all, pid).size() >= 1; }));
  // The start sent the token by itself, with no pass made yet. That is why the first step, which
  // repeats tok-a, expects nothing.
  EXPECT_EQ(engine_lines(sink.events(), pid)[0], token_line("tok-a")) << "the start sends the token";
  int n = 0;
  for (const auto& step : steps) {
    jar.answer(step.cookies);
    relay_session_token(*h.host, step.force);
    const nlohmann::json marker = {{"type", "marker"}, {"step", ++n}};
    // Markers go through the same input as session lines, so whatever the step sent arrives before
    // its marker.
    ASSERT_TRUE(send_engine_line(*h.host, std::nullopt, marker).ok());
    ASSERT_TRUE(sink.wait_until([&](const auto& all) {
      auto lines = engine_lines(all, pid);
      return !lines.empty() && lines.back() == marker.dump();
    })) << step.what;
    auto lines = engine_lines(sink.events(), pid);
    // The lines between the previous marker and this one, with the marker itself dropped by end()
    // - 1.
    std::vector<std::string> sent(lines.begin() + static_cast<std::ptrdiff_t>(seen), lines.end() - 1);
    seen = lines.size();
    std::vector<std::string> want;
    if (step.line) want.push_back(*step.line);
    EXPECT_EQ(sent, want) << step.what;
  }
  // Every read, whether by the start or by a pass, asked for the cookies of the host's API URL.
  for (const auto& url : jar.urls()) {
    EXPECT_EQ(url, h.api) << "the cookies of the API origin";
  }
}

TEST(SessionRelayTest, TheSessionLineComesFirstInEveryEnginesReplay) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("echo");
  CookieJar jar(*folder.shell);
  jar.holds_token("tok-1");
  testing::PrintedLines printed;
  RunningHost h(folder, printed.attach(relay_options()));
  h.host->remember_identity(EngineIdentity{"dev", "sess"});
  h.host->remember_power_message(make_power_message(50.0, PowerSource::Ac));
  h.start();

  // Both the first engine and its successor must read exactly these three lines, in this order.
  const std::vector<std::string> replay = {token_line("tok-1"),
                                           R"({"deviceId":"dev","sessionId":"sess","type":"identity"})",
                                           R"({"batteryPercent":50.0,"source":"ac","type":"power"})"};
  for (std::size_t i = 0; i < 2; ++i) {
    // The index picks the i-th start event, so the second iteration looks at the restarted engine.
    auto start = sink.wait_event("start", i);
    ASSERT_TRUE(start);
    const pid_t pid = (*start)["pid"];
    ASSERT_TRUE(sink.wait_until([&](const auto& all) { return engine_lines(all, pid).size() >= 3; }));
    EXPECT_EQ(engine_lines(sink.events(), pid), replay) << "engine " << i + 1;
    // The same token again: the start sent it, so a pass sends nothing.
    relay_session_token(*h.host, false);
    // The killed engine's record is forgotten, and its successor is told the token at its start.
    if (i == 0) {
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
    }
  }
  // After the stop, the last engine reads only the shutdown line. No session line is sent at
  // shutdown.
  h.stop();
  auto last = sink.of_kind("start").back()["pid"].get<pid_t>();
  // The engine reports the shutdown line over its own socket, after the stop returned.
  ASSERT_TRUE(sink.wait_until([&](const auto& all) { return engine_lines(all, last).size() >= 4; }));
  EXPECT_EQ(engine_lines(sink.events(), last).back(), R"({"type":"shutdown"})");
  EXPECT_EQ(engine_lines(sink.events(), last).size(), 4u) << "nothing but the replay and the shutdown line";
}

// Each pass still reads the cookies, which is why the reads go to 2. With no engine to send to,
// the record stays SessionNeverSent, and a later engine will be sent the token.
TEST(SessionRelayTest, WithoutAnEngineTheRecordStaysAndEveryPassTriesAgain) {
  ClientFolder folder;
  CookieJar jar(*folder.shell);
  jar.holds_token("tok");
  RunningHost h(folder, relay_options());
  for (int i = 0; i < 2; ++i) {
    relay_session_token(*h.host, false);
    EXPECT_TRUE(std::holds_alternative<SessionNeverSent>(
        *EngineHostTestAccess::last_session_token(*h.host).lock().guard));
  }
  EXPECT_EQ(jar.reads(), 2u);

  // A poisoned record sends nothing, whatever the token.
  EngineHostTestAccess::last_session_token(*h.host).poison_for_test();
  relay_session_token(*h.host, true);
  EXPECT_EQ(jar.reads(), 3u);
  // A pass on the main thread would only wait for itself: it reads and sends nothing.
  folder.shell->main_thread = true;
  relay_session_token(*h.host, true);
  // On the main thread no read is attempted at all, so reads stays at 3.
  EXPECT_EQ(jar.reads(), 3u);
}

// One case uses a 100 ms interval with no wake-ups. The other uses an hour-long interval with
// explicit wake-ups, so that three passes can only come from the wake-ups.
TEST(SessionRelayTest, TheThreadPassesAtItsIntervalAndWhenWokenAndEndsOnlyOnItsPoisonedLock) {
  struct Case {
    const char* what;
    std::chrono::milliseconds interval;
    bool wake;
  };
  const Case cases[] = {
      {"the interval", 100ms, false},
      {"a wake-up", std::chrono::hours(1), true},
  };
  for (const auto& c : cases) {
    ClientFolder folder;
    CookieJar jar(*folder.shell);
    EngineHostOptions options;
    options.session_interval = c.interval;
    RunningHost h(folder, options);
    // The flag that wake_session_relay sets and the relay clears when it takes a wake-up.
    FlagWithCondition& check = EngineHostTestAccess::session_check(*h.host);
    auto ended = std::make_shared<std::promise<void>>();
    auto ended_future = ended->get_future();
    // The thread keeps its own copy of the host pointer, and the promise reports whether
    // run_session_relay has returned.
    std::thread relay([host = h.host, ended] {
      run_session_relay(host);
      ended->set_value();
    });
    for (std::size_t pass = 1; pass <= 3; ++pass) {
      if (c.wake) wake_session_relay(*h.host);
      EXPECT_TRUE(jar.wait_reads(pass)) << c.what << ": pass " << pass;
      if (c.wake) {
        std::unique_lock lock(check.mutex);
        // The relay clears the flag as it takes the wake-up. Without that, the next pass's wake-up
        // could merge with this one.
        EXPECT_TRUE(check.changed.wait_for(lock, testing::kHangBound, [&] { return !check.value; }))
            << c.what << ": the relay takes the flag";
      }
    }
    EXPECT_EQ(ended_future.wait_for(0s), std::future_status::timeout) << c.what << ": it runs on";

    // Poisoning alone does not wake a sleeping relay. The notify makes it look at the lock, find
    // it poisoned, and return.
    check.poison_for_test();
    check.changed.notify_all();
    if (ended_future.wait_for(testing::kHangBound) == std::future_status::ready) {
      relay.join();
    } else {
      ADD_FAILURE() << c.what << ": the relay did not end on its poisoned lock";
      // Detaching keeps a relay that never ended from hanging the test at join. The failure is
      // recorded instead.
      relay.detach();
    }
    // A poisoned lock takes no wake-up.
    wake_session_relay(*h.host);
    std::lock_guard lock(check.mutex);
    // The wake-up on the poisoned lock left the flag unset.
    EXPECT_FALSE(check.value) << c.what;
  }
}

}  // namespace
}  // namespace zvk

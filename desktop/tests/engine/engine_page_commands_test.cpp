/*
 * Drives the page commands (seed, power, wake and identity) against a real host that runs test
 * engine bundles. It checks the lines each engine process reads, the identity and power cached for
 * replay to a restarted engine, the request id counter shared by questions, and timeouts. Each
 * command is a coroutine, run to its end on a TestRuntime by run() or spawned through Answers when
 * its timing matters. The EventSink records engine events, and await_lines uses them to wait for
 * the lines a given pid has read. Table tests cover the wake and power readers and the
 * blank-identity check, which read page input before any line is written.
 */
#include "engine/page/engine_page_commands.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "desktop_services_stub.h"
#include "engine/page/engine_identity_request.h"
#include "engine/page/engine_session_relay.h"
#include "engine/protocol/engine_messages.h"
#include "engine_host_test_access.h"
#include "engine_test_support.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;
using testing::ClientFolder;
using testing::EventSink;
using testing::RunningHost;
using testing::TestRuntime;

// identity_wait is 5s by default so answers have room on slow machines; tests that need a timeout
// lower it on their own copy.
EngineHostOptions quick_options() {
  EngineHostOptions options = testing::quick_engine_options();
  options.identity_wait = 5s;
  return options;
}

std::vector<std::string> lines_in(const std::vector<nlohmann::json>& events, pid_t pid) {
  return testing::engine_lines_read(events, pid);
}

// Waits until the engine `pid` has read `count` lines and gives them.
std::vector<std::string> await_lines(const EventSink& sink, pid_t pid, std::size_t count) {
  // The predicate runs again on each recorded event until enough lines exist for this pid. On a
  // timeout the lines read so far are still returned, so the later EXPECT_EQ shows what did
  // arrive.
  EXPECT_TRUE(sink.wait_until([&](const auto& all) { return lines_in(all, pid).size() >= count; }))
      << "engine " << pid << " read fewer than " << count << " lines";
  return lines_in(sink.events(), pid);
}

// Runs a command's task to its end from the test's thread (a Result is wrapped: the runtime's future
// needs a value it can make empty).
template <typename T>
T run(TestRuntime& runtime, asio::awaitable<T> task) {
  // block_on needs a result type it can leave empty, so the task's value is wrapped in an optional
  // here and unwrapped with * once the task has finished.
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  return *runtime->block_on(wrapped(std::move(task)));
}

// Maps a command's answer to the text the tests compare: "error: " plus the sentence, "null" for
// no identity, or the identity encoded as JSON.
std::string text_of(const Result<std::optional<EngineIdentity>>& named) {
  if (!named) return "error: " + named.error().sentence();
  if (!*named) return "null";
  std::string text;
  EXPECT_TRUE(encode_engine_identity(**named, text).ok());
  return text;
}

std::string text_of(const Status& done) {
  // A successful Status reads as "null", the same text a command with no value answers with.
  return done ? "null" : "error: " + done.error().sentence();
}

std::optional<std::string> stored_power(EngineHost& host) {
  // Gives the dump of the cached power message, or nullopt when nothing is stored, so a test can
  // compare exact JSON text.
  auto stored = host.stored_power_message();
  if (!stored) return std::nullopt;
  return stored->dump();
}

// The reason is kept only when it is a non-empty string, and it is kept verbatim, whitespace
// included; otherwise it is "page". expect_start is true only for the boolean true. Keys are
// case-sensitive, and input that is not an object gives the defaults.
TEST(EngineWakeReaderTest, TakesATextReasonOfAtLeastOneByteAndOnlyTrueStartsTheEngine) {
  struct Case {
    const char* wake;
    EngineWake want;
  };
  const Case cases[] = {
      {"{}", {"page", false}},
      {"null", {"page", false}},
      {R"("bots")", {"page", false}},
      {"[1]", {"page", false}},
      {R"({"reason":"bots","expect_start":true})", {"bots", true}},
      {R"({"reason":""})", {"page", false}},
      {R"({"reason":7})", {"page", false}},
      {R"({"reason":null})", {"page", false}},
      {R"({"reason":"  "})", {"  ", false}},
      {R"({"reason":" Bots \n"})", {" Bots \n", false}},
      {R"({"expect_start":"true"})", {"page", false}},
      {R"({"expect_start":1})", {"page", false}},
      {R"({"expect_start":false})", {"page", false}},
      {R"({"Expect_start":true,"Reason":"x"})", {"page", false}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_engine_wake(nlohmann::json::parse(c.wake)), c.want) << c.wake;
}

// The source must equal "ac", "battery" or "unknown" exactly, or the result is the error "Unknown
// power source". A finite number is kept as a float with no range check (250 and -5 pass).
// Strings, booleans, null, infinity and NaN become null, and 2^64-1 becomes
// 1.8446744073709552e+19.
TEST(EnginePowerReaderTest, NeedsOneOfTheThreeSourcesAndSendsAFiniteLevelAsAFloat) {
  struct Case {
    nlohmann::json power;
    const char* want;  // the power line, or the error
  };
  const Case cases[] = {
      {nlohmann::json::parse(R"({"source":"ac"})"),
       R"({"batteryPercent":null,"source":"ac","type":"power"})"},
      {nlohmann::json::parse(R"({"source":"battery","batteryPercent":80})"),
       R"({"batteryPercent":80.0,"source":"battery","type":"power"})"},
      {nlohmann::json::parse(R"({"source":"unknown","batteryPercent":12.5,"extra":1})"),
       R"({"batteryPercent":12.5,"source":"unknown","type":"power"})"},
      {nlohmann::json::parse(R"({"source":"battery","batteryPercent":250})"),
       R"({"batteryPercent":250.0,"source":"battery","type":"power"})"},
      {nlohmann::json::parse(R"({"source":"battery","batteryPercent":-5})"),
       R"({"batteryPercent":-5.0,"source":"battery","type":"power"})"},
      {nlohmann::json::parse(R"({"source":"battery","batteryPercent":"80"})"),
       R"({"batteryPercent":null,"source":"battery","type":"power"})"},
      {nlohmann::json::parse(R"({"source":"battery","batteryPercent":true})"),
       R"({"batteryPercent":null,"source":"battery","type":"power"})"},
      {nlohmann::json::parse(R"({"source":"battery","batteryPercent":null})"),
       R"({"batteryPercent":null,"source":"battery","type":"power"})"},
      {nlohmann::json::parse(R"({"source":"ac","batteryPercent":18446744073709551615})"),
       R"({"batteryPercent":1.8446744073709552e+19,"source":"ac","type":"power"})"},
      {nlohmann::json{{"source", "ac"}, {"batteryPercent", INFINITY}},
       R"({"batteryPercent":null,"source":"ac","type":"power"})"},
      {nlohmann::json{{"source", "ac"}, {"batteryPercent", NAN}},
       R"({"batteryPercent":null,"source":"ac","type":"power"})"},
      {nlohmann::json::parse(R"({"source":"AC"})"), "Unknown power source"},
      {nlohmann::json::parse(R"({"source":"ac "})"), "Unknown power source"},
      {nlohmann::json::parse(R"({"source":" battery"})"), "Unknown power source"},
      {nlohmann::json::parse(R"({"source":1})"), "Unknown power source"},
      {nlohmann::json::parse(R"({"source":null,"batteryPercent":50})"), "Unknown power source"},
      {nlohmann::json::parse(R"({"batteryPercent":50})"), "Unknown power source"},
      {nlohmann::json::parse("null"), "Unknown power source"},
      {nlohmann::json::parse(R"("ac")"), "Unknown power source"},
      {nlohmann::json::parse(R"(["ac",50])"), "Unknown power source"},
  };
  for (const Case& c : cases) {
    auto message = read_engine_power(c.power);
    const std::string got = message ? engine_line_text(*message).value() : message.error().sentence();
    EXPECT_EQ(got, message ? std::string(c.want) + "\n" : c.want) << c.power.dump();
  }
}

// An identity is blank when either id is empty or made only of white space, Unicode spaces such as
// U+00A0, U+3000 and U+2028 included. U+200B does not count as white space, so it names an
// identity.
TEST(EngineSeedTest, AnIdOfWhiteSpaceAloneNamesNoIdentity) {
  struct Case {
    EngineIdentity identity;
    bool blank;
  };
  const Case cases[] = {
      {{"d", "s"}, false},
      {{" d ", "\ts\n"}, false},
      {{"", "s"}, true},
      {{"d", ""}, true},
      {{"   ", "s"}, true},
      {{"d", "\u00a0"}, true},
      {{"\u3000\u2028", "s"}, true},
      {{"\u200b", "s"}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine_identity_is_blank(c.identity), c.blank)
        << c.identity.deviceId << "/" << c.identity.sessionId;
}

TEST(EngineSeedTest, ABlankSeedIsRefusedAndNothingIsStoredOrSent) {
  ClientFolder folder;
  RunningHost h(folder, quick_options());
  TestRuntime runtime;
  // The blank check comes before any other step: nothing is remembered and no request id is taken,
  // so the next id is still 1.
  auto seeded = run(runtime, desktop_engine_seed(*runtime, h.host, EngineIdentity{" ", "s"}));
  EXPECT_EQ(text_of(seeded), "error: The window named no identity.");
  EXPECT_FALSE(h.host->remembered_identity().has_value());
  EXPECT_EQ(h.host->next_request_id(), 1u);
}

// With no engine running, the seed is remembered but fails, power is stored and answers "null",
// and wake and identity fail. When an engine later starts, the replay sends the stored identity
// and then the stored power.
TEST(EngineCommandsTest, WithoutAnEngineSeedAndPowerAreStoredAndReachTheNextEngineInTheReplay) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("echo");
  RunningHost h(folder, quick_options());
  TestRuntime runtime;

  EXPECT_EQ(text_of(run(runtime, desktop_engine_seed(*runtime, h.host, EngineIdentity{" dev ", "s 1"}))),
            "error: The desktop engine is not running");
  // The counter is still 1, so a seed asks its identity question only after its identity line has
  // been written.
  EXPECT_EQ(h.host->next_request_id(), 1u) << "no identity request without a written seed";
  EXPECT_EQ(text_of(run(runtime, desktop_engine_power(*runtime, h.host, {{"source", "ac"}}))), "null");
  EXPECT_EQ(text_of(run(runtime, desktop_engine_wake(*runtime, h.host, nlohmann::json::object()))),
            "error: The desktop engine is not running");
  EXPECT_EQ(text_of(run(runtime, desktop_engine_identity(*runtime, h.host))),
            "error: The desktop engine is not running");
  // The seed is remembered verbatim, spaces included, even though sending it failed.
  EXPECT_EQ(h.host->remembered_identity(), (EngineIdentity{" dev ", "s 1"}));

  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  // Exactly two lines, identity first: a wake that found no engine is dropped, not queued for the
  // replay.
  EXPECT_EQ(await_lines(sink, (*start)["pid"], 2),
            (std::vector<std::string>{R"({"deviceId":" dev ","sessionId":"s 1","type":"identity"})",
                                      R"({"batteryPercent":null,"source":"ac","type":"power"})"}))
      << "the replay, and no wake that found no engine";
}

TEST(EngineCommandsTest, SeedThenAKilledEngineReplaysTheSeededIdentityAndTheStoredPower) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("echo");
  RunningHost h(folder, quick_options());
  TestRuntime runtime;
  h.start();
  auto first = sink.wait_event("start");
  ASSERT_TRUE(first);
  const pid_t pid = (*first)["pid"];

  // The seed answers with the identity the engine reports back.
  auto named = run(runtime, desktop_engine_seed(*runtime, h.host, EngineIdentity{" device-7 ", "session-7"}));
  EXPECT_EQ(text_of(named), R"({"deviceId":" device-7 ","sessionId":"session-7"})");
  EXPECT_EQ(text_of(run(runtime, desktop_engine_power(
                                     *runtime, h.host,
                                     nlohmann::json::parse(R"({"source":"battery","batteryPercent":80})")))),
            "null");
  EXPECT_EQ(stored_power(*h.host), R"({"batteryPercent":80.0,"source":"battery","type":"power"})");
  // The seed writes its identity line and then asks host.identity as shell-1. The power line
  // follows it.
  EXPECT_EQ(
      await_lines(sink, pid, 3),
      (std::vector<std::string>{R"({"deviceId":" device-7 ","sessionId":"session-7","type":"identity"})",
                                R"({"id":"shell-1","method":"host.identity","params":{},"type":"request"})",
                                R"({"batteryPercent":80.0,"source":"battery","type":"power"})"}));

  // After SIGKILL the host starts a new engine. wait_event("start", 1) waits for the second start
  // event.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  auto second = sink.wait_event("start", 1);
  ASSERT_TRUE(second);
  // The new engine gets the replay only: the cached identity and power, with no request line.
  EXPECT_EQ(
      await_lines(sink, (*second)["pid"], 2),
      (std::vector<std::string>{R"({"deviceId":" device-7 ","sessionId":"session-7","type":"identity"})",
                                R"({"batteryPercent":80.0,"source":"battery","type":"power"})"}));
  // The new engine knows the seeded identity; the identity command does not read the cache.
  EXPECT_EQ(text_of(run(runtime, desktop_engine_identity(*runtime, h.host))),
            R"({"deviceId":" device-7 ","sessionId":"session-7"})");
}

// Wakes and identity questions draw from one counter, so the four calls become shell-1 through
// shell-4 in call order.
TEST(EngineCommandsTest, WakesTakeConsecutiveIdsSharedWithIdentityRequests) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("echo");
  RunningHost h(folder, quick_options());
  TestRuntime runtime;
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  // null params give the defaults: reason "page" and expect_start false.
  EXPECT_EQ(text_of(run(runtime, desktop_engine_wake(*runtime, h.host, nullptr))), "null");
  EXPECT_EQ(text_of(run(runtime, desktop_engine_wake(
                                     *runtime, h.host,
                                     nlohmann::json::parse(R"({"reason":"  ","expect_start":true})")))),
            "null");
  EXPECT_EQ(text_of(run(runtime, desktop_engine_identity(*runtime, h.host))), "null")
      << "an engine that names no identity";
  // expect_start 1 is not the boolean true, so this wake goes out with false.
  EXPECT_EQ(text_of(run(runtime,
                        desktop_engine_wake(*runtime, h.host,
                                            nlohmann::json::parse(R"({"reason":"bots","expect_start":1})")))),
            "null");
  EXPECT_EQ(
      await_lines(sink, (*start)["pid"], 4),
      (std::vector<std::string>{
          R"({"id":"shell-1","method":"runtime.wake","params":{"expect_start":false,"reason":"page"},"type":"request"})",
          R"({"id":"shell-2","method":"runtime.wake","params":{"expect_start":true,"reason":"  "},"type":"request"})",
          R"({"id":"shell-3","method":"host.identity","params":{},"type":"request"})",
          R"({"id":"shell-4","method":"runtime.wake","params":{"expect_start":false,"reason":"bots"},"type":"request"})",
      }));
  // The pending table is empty because a wake sends a request but registers no reply slot.
  EXPECT_TRUE(EngineHostTestAccess::pending_requests(*h.host).lock().guard->empty())
      << "a wake waits for no reply";
}

TEST(EngineCommandsTest, ASeedAnsweredWithAnotherIdentityGivesTheEnginesAndKeepsTheSeededOne) {
  ClientFolder folder;
  EventSink sink;
  testing::ScopedEnv env;
  // The echo engine reads this variable and answers identity questions with this identity.
  env.set("ZVK_TEST_ENGINE_IDENTITY", R"({"deviceId":"engine-device","sessionId":"engine-session"})");
  folder.install_bundle("echo");
  RunningHost h(folder, quick_options());
  TestRuntime runtime;
  h.start();
  ASSERT_TRUE(sink.wait_event("start"));
  EXPECT_EQ(text_of(run(runtime, desktop_engine_identity(*runtime, h.host))),
            R"({"deviceId":"engine-device","sessionId":"engine-session"})");
  // The echo engine takes the seed; the cache keeps what the page sent whatever the engine answers.
  h.host->remember_identity(EngineIdentity{"old", "old"});
  // The echo engine adopts the seed, so its answer is the seed and not the identity set through
  // the environment.
  EXPECT_EQ(text_of(run(runtime, desktop_engine_seed(*runtime, h.host, EngineIdentity{"d", "s"}))),
            R"({"deviceId":"d","sessionId":"s"})");
  // The cache holds the seed, which replaced "old", whatever the engine answered.
  EXPECT_EQ(h.host->remembered_identity(), (EngineIdentity{"d", "s"}));
}

TEST(EngineCommandsTest, ASilentEngineTimesTheSeedOutAfterItsIdentityWasSent) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("silent");
  EngineHostOptions options = quick_options();
  options.identity_wait = 300ms;
  RunningHost h(folder, options);
  TestRuntime runtime;
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  // The silent engine never replies, so the seed fails after the 300ms identity_wait.
  EXPECT_EQ(text_of(run(runtime, desktop_engine_seed(*runtime, h.host, EngineIdentity{"d", "s"}))),
            "error: The desktop engine did not answer.");
  // The identity line was written before the wait began, and the seed stays cached although the
  // question failed.
  EXPECT_EQ(await_lines(sink, (*start)["pid"], 2)[0],
            R"({"deviceId":"d","sessionId":"s","type":"identity"})");
  EXPECT_EQ(h.host->remembered_identity(), (EngineIdentity{"d", "s"}));
}

TEST(EngineCommandsTest, PoisonedCachesAreSkippedAndTheLinesStillGoOut) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("echo");
  RunningHost h(folder, quick_options());
  TestRuntime runtime;
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  // Both cache locks are poisoned, so storing into them fails; the commands must still write their
  // lines and answer.
  EngineHostTestAccess::identity_cache(*h.host).poison_for_test();
  EngineHostTestAccess::power_message(*h.host).poison_for_test();
  EXPECT_EQ(text_of(run(runtime, desktop_engine_seed(*runtime, h.host, EngineIdentity{"d", "s"}))),
            R"({"deviceId":"d","sessionId":"s"})");
  EXPECT_EQ(text_of(run(runtime, desktop_engine_power(*runtime, h.host, {{"source", "unknown"}}))), "null");
  // The third line read is the power report, after the seed's identity line and its question.
  EXPECT_EQ(await_lines(sink, (*start)["pid"], 3)[2],
            R"({"batteryPercent":null,"source":"unknown","type":"power"})");
}

TEST(EngineCommandsTest, ARefusedPowerReportKeepsTheStoredOneAndSendsNothing) {
  ClientFolder folder;
  RunningHost h(folder, quick_options());
  TestRuntime runtime;
  // No engine is started, so only the cache can show what a refused report did.
  h.host->remember_power_message(make_power_message(50.0, PowerSource::Ac));
  for (const char* power : {R"({"source":"Battery"})", "null", R"("ac")"}) {
    EXPECT_EQ(text_of(run(runtime, desktop_engine_power(*runtime, h.host, nlohmann::json::parse(power)))),
              "error: Unknown power source")
        << power;
  }
  // Each refused report left the earlier stored message in place.
  EXPECT_EQ(stored_power(*h.host), R"({"batteryPercent":50.0,"source":"ac","type":"power"})");
}

TEST(EngineCommandsTest, AWaitingIdentityHoldsNoRuntimeWorker) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("silent");
  EngineHostOptions options = quick_options();
  options.identity_wait = 5s;
  RunningHost h(folder, options);
  TestRuntime runtime(1);  // one worker: a command that blocked it would hold every other one up
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  auto identity = std::make_shared<std::promise<std::string>>();
  auto answered = identity->get_future();
  // The promise is held by a shared_ptr, so the coroutine can still set it if the test has already
  // left.
  runtime->spawn([](shell::Runtime& rt, std::shared_ptr<EngineHost> host,
                    std::shared_ptr<std::promise<std::string>> out) -> asio::awaitable<void> {
    auto asked = desktop_engine_identity(rt, std::move(host));
    auto named = co_await std::move(asked);
    out->set_value(text_of(named));
  }(*runtime, h.host, identity));
  // The identity question is out before the wake goes.
  ASSERT_TRUE(sink.wait_until([&](const auto& all) { return !lines_in(all, (*start)["pid"]).empty(); }));
  EXPECT_EQ(text_of(run(runtime, desktop_engine_wake(*runtime, h.host, nlohmann::json::object()))), "null");
  // wait_for(0s) is still a timeout, so the wake finished while the identity question was still
  // waiting on the single worker.
  EXPECT_EQ(answered.wait_for(0s), std::future_status::timeout) << "the wake waited for the identity";
  // get() blocks until the 5s identity_wait expires for the silent engine.
  EXPECT_EQ(answered.get(), "error: The desktop engine did not answer.");
}

// The answers of page calls started as tasks of their own, each with the time it took from its start.
// Shared with the tasks, which may outlive a test that failed early.
class Answers {
 public:
  using Clock = std::chrono::steady_clock;
  // One recorded answer: its text and the time from the call's start to when its answer was
  // recorded.
  struct Answer {
    std::string text;
    Clock::duration took;
  };

  // Starts `call` (a command's task) on the runtime and records its answer.
  template <typename T>
  void start(shell::Runtime& runtime, asio::awaitable<T> call) {
    // The start time is taken when the call is spawned, so took includes any time spent queued on
    // the runtime.
    runtime.spawn(record(state_, std::move(call), Clock::now()));
  }
  // Waits at most `bound` for `count` answers in all and gives those there are by then.
  std::vector<Answer> wait(std::size_t count, std::chrono::milliseconds bound) {
    std::unique_lock lock(state_->mutex);
    // Returns once count answers exist or bound has passed, whichever comes first. A copy of the
    // answers is returned under the lock, so callers hold a snapshot.
    state_->changed.wait_for(lock, bound, [&] { return state_->answers.size() >= count; });
    return state_->answers;
  }

 private:
  // Held by shared_ptr in each record coroutine, so a coroutine that finishes after the Answers
  // object is gone still writes to live memory.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Answer> answers;
  };
  template <typename T>
  static asio::awaitable<void> record(std::shared_ptr<State> state, asio::awaitable<T> call,
                                      Clock::time_point started) {
    // The call is awaited before locking, so the mutex is never held while a command runs.
    auto answer = co_await std::move(call);
    std::lock_guard lock(state->mutex);
    state->answers.push_back({text_of(answer), Clock::now() - started});
    state->changed.notify_all();
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs an empty job on the runtime's shared blocking pool and says whether it ran within `bound`.
bool blocking_pool_free(TestRuntime& runtime, std::chrono::milliseconds bound) {
  auto ran = std::make_shared<std::promise<void>>();
  auto future = ran->get_future();
  // The promise is shared with the job, so the job can still set it after wait_for has given up.
  runtime->spawn_blocking([ran] { ran->set_value(); });
  return future.wait_for(bound) == std::future_status::ready;
}

// More questions than the shared blocking pool has threads, to an engine that reads them and never
// answers: none of them holds a thread of that pool, and each is answered by its own bound, not after
// the bounds of those before it.
TEST(EngineCommandsTest, PendingQuestionsHoldNoBlockingThreadAndEachIsAnsweredByItsBound) {
  // Twelve questions, half identity and half seed, each bound to 2s by identity_wait.
  constexpr std::size_t kCalls = 12;
  constexpr auto kBound = 2s;
  constexpr auto kMargin = 1500ms;
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("silent");
  EngineHostOptions options = quick_options();
  options.identity_wait = kBound;
  RunningHost h(folder, options);
  TestRuntime runtime(2, 8);  // the client's own blocking pool
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  Answers answers;
  for (std::size_t i = 0; i < kCalls; ++i) {
    if (i % 2 == 0) {
      answers.start(*runtime, desktop_engine_identity(*runtime, h.host));
    } else {
      answers.start(*runtime, desktop_engine_seed(*runtime, h.host, EngineIdentity{"d", "s"}));
    }
  }
  // Every question is out: a seed writes its identity line and then its question.
  await_lines(sink, (*start)["pid"], kCalls + kCalls / 2);
  EXPECT_TRUE(blocking_pool_free(runtime, 1s)) << "the questions hold the shared blocking pool";
  // Waits 2s + 4s + 1.5s = 7.5s in all. Twelve 2s bounds run one after another would take 24s.
  const auto got = answers.wait(kCalls, kBound + 2 * kBound + kMargin);
  ASSERT_EQ(got.size(), kCalls);
  for (const auto& answer : got) {
    EXPECT_EQ(answer.text, "error: The desktop engine did not answer.");
    // Each answer must come within 3.5s of its own start, which fails if any question waited out
    // an earlier one's bound.
    EXPECT_LT(answer.took, kBound + kMargin) << "a question waited for another's bound";
  }
}

// Many power reports to an engine that is stopped (SIGSTOP) and reads nothing: each is answered within
// its write deadline (those beyond the lane's room at once), they hold no thread afterwards, and a
// question after them is answered within its own bound; once the engine runs again it answers.
TEST(EngineCommandsTest, PowerReportsToAStoppedEngineLeaveAQuestionAfterThemItsBound) {
  constexpr std::size_t kPowers = 2000;
  constexpr auto kWrite = 500ms;
  constexpr auto kBound = 3s;
  constexpr auto kMargin = 1500ms;
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("echo");
  EngineHostOptions options = quick_options();
  options.write_deadline = kWrite;
  options.identity_wait = kBound;
  RunningHost h(folder, options);
  TestRuntime runtime(2, 8);
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  const pid_t engine = (*start)["pid"];
  // SIGSTOP keeps the engine alive but reading nothing, so the host's writes fill the pipe and
  // then have to wait.
  ASSERT_EQ(::kill(engine, SIGSTOP), 0);
  // The destructor sends SIGCONT, so an assertion that returns early does not leave the engine
  // stopped.
  struct Continue {
    pid_t pid;
    ~Continue() { ::kill(pid, SIGCONT); }
  } resume{engine};

  Answers powers;
  for (std::size_t i = 0; i < kPowers; ++i)
    powers.start(*runtime, desktop_engine_power(*runtime, h.host,
                                                {{"source", "battery"}, {"batteryPercent", i % 100}}));
  Answers question;
  question.start(*runtime, desktop_engine_identity(*runtime, h.host));
  // The question is started after all the power reports and must still answer within its 3s bound
  // plus a margin.
  const auto asked = question.wait(1, kBound + kMargin);
  ASSERT_EQ(asked.size(), 1u) << "the question after the power reports had no answer in its bound";
  EXPECT_LT(asked[0].took, kBound + kMargin);
  // Its line waited for room and timed out, or went in and had no answer.
  EXPECT_TRUE(asked[0].text.starts_with("error: ")) << asked[0].text;
  // Every power report must answer within 2s, the write deadline plus margin, counted from this
  // point.
  const auto reported = powers.wait(kPowers, kWrite + kMargin);
  ASSERT_EQ(reported.size(), kPowers) << "power reports still wait";
  for (const auto& answer : reported)
    EXPECT_EQ(answer.text, "null");
  EXPECT_TRUE(blocking_pool_free(runtime, 1s));

  // Resumes the engine here; the second SIGCONT from the destructor has no further effect on a
  // running process.
  ASSERT_EQ(::kill(engine, SIGCONT), 0);
  Answers again;
  again.start(*runtime, desktop_engine_identity(*runtime, h.host));
  const auto answered = again.wait(1, kBound + kMargin);
  ASSERT_EQ(answered.size(), 1u);
  // The echo engine, reading again, answers the new question with "null", its answer when no
  // identity is set.
  EXPECT_EQ(answered[0].text, "null") << "the engine that runs again answers";
}

TEST(EngineSessionChangedTest, SetsTheFlagAndWakesTheRelayUnlessTheLockIsPoisoned) {
  ClientFolder folder;
  RunningHost h(folder, quick_options());
  // This is the host's own flag and condition, so this thread waits on exactly what
  // wake_session_relay sets.
  FlagWithCondition& check = EngineHostTestAccess::session_check(*h.host);
  std::promise<bool> woke;
  std::thread relay([&] {
    std::unique_lock lock(check.mutex);
    // Records true only if the flag became true within kHangBound.
    woke.set_value(check.changed.wait_for(lock, testing::kHangBound, [&] { return check.value; }));
  });
  // The relay stand-in may not wait yet; the flag is what it sees either way.
  wake_session_relay(*h.host);
  relay.join();
  EXPECT_TRUE(woke.get_future().get());

  // The flag is reset and the lock poisoned, so wake_session_relay cannot take the lock.
  check.value = false;
  check.poison_for_test();
  wake_session_relay(*h.host);
  // The flag stays false because the wake skips a poisoned lock instead of setting it.
  EXPECT_FALSE(check.value);
}

}  // namespace
}  // namespace zvk

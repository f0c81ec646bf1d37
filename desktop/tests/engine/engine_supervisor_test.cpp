/*
 * Tests the engine host's supervisor and its output turn, mostly by installing a test engine
 * bundle of a named behaviour into a fresh client folder and running a host on it. The engines
 * report what they saw to an EventSink ("start", the lines they read, "reply", "closed",
 * "closing", "written"), and PrintedLines records each line the host prints, with its time.
 * Covered here are the start arguments and state folder, replay of remembered state, the restart
 * delays and their reset, graceful restart and the shutdown grace, write deadlines, start
 * failures, containment modes, and sharing the engine's output between requesters and the reader
 * thread, including the line and JSON value limits. Most tests follow the same order: remember
 * state, start, wait for events, act, then stop.
 */
#include "engine/host/engine_supervisor.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "desktop_services_stub.h"
#include "engine/channel/engine_output_turn.h"
#include "engine/host/engine_line.h"
#include "engine/host/engine_output.h"
#include "engine/page/engine_identity_request.h"
#include "engine/protocol/engine_json.h"
#include "engine/protocol/engine_messages.h"
#include "engine/protocol/reply_slot.h"
#include "engine_host_test_access.h"
#include "engine_test_support.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;
using testing::ClientFolder;
using testing::EventSink;
using testing::PrintedLines;
using testing::RunningHost;
using testing::ScopedEnv;

// Options with short delays, for the tests that are not about the shipped ones.
EngineHostOptions quick_options() {
  // Starts from the shared quick set and overrides two values: a requester waits up to 3 s for an
  // answer, and a write into a full pipe gives up after 300 ms.
  EngineHostOptions options = testing::quick_engine_options();
  options.identity_wait = 3s;
  options.write_deadline = 300ms;
  return options;
}

// The start times of the first `count` engines.
std::vector<std::chrono::steady_clock::time_point> start_times(const EventSink& sink, std::size_t count) {
  // Walks the events in arrival order and keeps the arrival time of each "start" event, stopping
  // once `count` are found. The result is shorter when fewer engines started, so callers first
  // wait for the last start they index; for example start_times(sink, 3) follows
  // wait_event("start", 2).
  std::vector<std::chrono::steady_clock::time_point> out;
  auto all = sink.events();
  for (std::size_t i = 0; i < all.size() && out.size() < count; ++i)
    if (all[i].value("event", "") == "start") out.push_back(sink.arrival(i));
  return out;
}

// Keeps, from a snapshot of events, only the lines that the engine with this pid reported reading,
// in order; wait_until predicates call it on the snapshot they are handed.
std::vector<std::string> lines_in(const std::vector<nlohmann::json>& events, pid_t pid) {
  return testing::engine_lines_read(events, pid);
}

// The same on a fresh snapshot of the sink.
std::vector<std::string> lines_of(const EventSink& sink, pid_t pid) {
  return lines_in(sink.events(), pid);
}

TEST(EngineSupervisorTest, TheEngineRunsOnTheBundleInItsStateFolderAndGetsTheCachedStateInOrder) {
  ClientFolder folder;
  EventSink sink;
  const std::string file = folder.install_bundle("echo");
  RunningHost h(folder, quick_options());
  // Remembered before start, so these are the first lines the first engine reads: identity, then
  // power.
  h.host->remember_identity(EngineIdentity{"dev-1", "sess-1"});
  h.host->remember_power_message(make_power_message(80.0, PowerSource::Battery));
  h.start();

  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  // The expected paths are absolute because the host passes absolute paths even when its engine
  // folder is relative.
  const auto state = std::filesystem::absolute(folder.engine_dir() / "state");
  EXPECT_EQ((*start)["argv"][0], (folder.engine_dir() / "bundles" / file).string());
  EXPECT_EQ((*start)["cwd"], state.string());
  EXPECT_EQ((*start)["state"], state.string());
  EXPECT_EQ((*start)["api"], h.api);
  struct stat st {};
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  // Only the owner may read, write or enter the state folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The engine's own pid, from its report; it selects that engine's lines among all events.
  const pid_t pid = (*start)["pid"];
  // The lines reach the sink asynchronously, so both replayed lines are awaited before the
  // comparison.
  ASSERT_TRUE(sink.wait_until([&](const auto& all) { return lines_in(all, pid).size() >= 2; }));
  EXPECT_EQ(lines_of(sink, pid),
            (std::vector<std::string>{R"({"deviceId":"dev-1","sessionId":"sess-1","type":"identity"})",
                                      R"({"batteryPercent":80.0,"source":"battery","type":"power"})"}));
  // value_or("") makes an empty answer fail the comparison instead of throwing.
  auto running = running_bundle_file(*h.host);
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(running->value_or(""), file);

  // The identity round trip, with ids that start at 1.
  auto identity = request_engine_identity(*h.host);
  ASSERT_TRUE(identity.ok()) << identity.error().sentence();
  EXPECT_EQ(identity->value_or(EngineIdentity{}), (EngineIdentity{"dev-1", "sess-1"}));
  // The third line is the request itself, written by the host; "shell-1" shows that the host's
  // request ids start at 1.
  ASSERT_TRUE(sink.wait_until([&](const auto& all) { return lines_in(all, pid).size() >= 3; }));
  EXPECT_EQ(lines_of(sink, pid)[2],
            R"({"id":"shell-1","method":"host.identity","params":{},"type":"request"})");

  // A quit: the shutdown line, and the engine ends by itself.
  h.stop();
  // The supervisor had already ended when stop returned, so stop did not run out its own wait
  // limit.
  EXPECT_FALSE(h.supervisor_running());
  // Four lines in all: identity, power, the identity request and the shutdown line.
  ASSERT_TRUE(testing::wait_engine_lines(sink, pid, 4));
  EXPECT_EQ(lines_of(sink, pid).back(), R"({"type":"shutdown"})");
  // After the shutdown line the engine ends by itself within the hang bound; nothing kills it.
  EXPECT_TRUE(testing::wait_pid_gone(pid, testing::kHangBound));
}

TEST(EngineSupervisorTest, AKilledEngineIsStartedAgainAfterOneSecondThenFiveAndTheIdsGoOn) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("echo");
  EngineHostOptions options;  // the shipped delays
  // Only the answer wait is raised; the restart delays stay as shipped.
  options.identity_wait = 3s;
  PrintedLines printed;
  // attach hands back the options with the host's printing routed to the recorder.
  RunningHost h(folder, printed.attach(options));
  h.host->remember_identity(EngineIdentity{"d", "s"});
  h.start();
  auto first = sink.wait_event("start");
  ASSERT_TRUE(first);
  // Waits for the replayed identity before asking, so the request goes to a running engine; this
  // request takes id "shell-1".
  ASSERT_TRUE(sink.wait_until([&](const auto& all) { return !lines_in(all, (*first)["pid"]).empty(); }));
  ASSERT_TRUE(request_engine_identity(*h.host).ok());

  std::vector<std::chrono::steady_clock::time_point> killed;
  // Kills the first two engines in turn; start i is the engine that is killed in pass i.
  for (std::size_t i = 0; i < 2; ++i) {
    auto start = sink.wait_event("start", i);
    ASSERT_TRUE(start);
    // Replayed before anything else reaches the new engine.
    ASSERT_TRUE(sink.wait_until([&](const auto& all) { return !lines_in(all, (*start)["pid"]).empty(); }));
    EXPECT_EQ(lines_of(sink, (*start)["pid"])[0], R"({"deviceId":"d","sessionId":"s","type":"identity"})");
    // The time is taken just before the kill, so the measured gap holds the restart delay plus the
    // time to start.
    killed.push_back(std::chrono::steady_clock::now());
    // SIGKILL leaves the engine no chance to answer, so the host sees an unexpected exit.
    ASSERT_EQ(::kill((*start)["pid"].get<pid_t>(), SIGKILL), 0);
  }
  auto third = sink.wait_event("start", 2);
  ASSERT_TRUE(third);
  auto times = start_times(sink, 3);
  // The first unexpected exit waits the first delay, the second waits the next.
  EXPECT_GE(times[1] - killed[0], 1s);
  EXPECT_GE(times[2] - killed[1], 5s);
  // The first wait is the shorter one; how long either took beyond its delay depends on the machine.
  EXPECT_LT(times[1] - killed[0], times[2] - killed[1]);
  // Each of the two unexpected exits prints the exited line once, with a line end.
  const std::string exited = std::string(kEngineExitedLine) + "\n";
  EXPECT_EQ(printed.lines(), (std::vector<std::string>{exited, exited}));

  ASSERT_TRUE(sink.wait_until([&](const auto& all) { return !lines_in(all, (*third)["pid"]).empty(); }));
  EXPECT_EQ(lines_of(sink, (*third)["pid"])[0], R"({"deviceId":"d","sessionId":"s","type":"identity"})");
  // The request ids go on across engines: this request is "shell-2" although it goes to a new
  // engine.
  ASSERT_TRUE(request_engine_identity(*h.host).ok());
  ASSERT_TRUE(sink.wait_until([&](const auto& all) { return lines_in(all, (*third)["pid"]).size() >= 2; }));
  // Index 1, because index 0 is the replayed identity.
  EXPECT_EQ(lines_of(sink, (*third)["pid"])[1],
            R"({"id":"shell-2","method":"host.identity","params":{},"type":"request"})");
}

TEST(EngineSupervisorTest, AnEngineThatEndsAtOnceWaitsTheWholeSeriesOfDelays) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("exit");
  EngineHostOptions options = quick_options();
  // Five delays in the series; the test runs past its end.
  options.restart_delays = {100ms, 200ms, 300ms, 400ms, 500ms};
  PrintedLines printed;
  RunningHost h(folder, printed.attach(options));
  h.start();
  // Waits for the seventh start (index 6), so there are six gaps to check.
  ASSERT_TRUE(sink.wait_event("start", 6, 60s));
  h.stop();
  auto times = start_times(sink, 7);
  // The sixth gap waits 500 ms again: once the series is used up, its last delay repeats.
  const std::chrono::milliseconds want[] = {100ms, 200ms, 300ms, 400ms, 500ms, 500ms};
  // Each exit is printed before its delay begins; the next engine reports its start after the delay.
  // (Between two reported starts the delay may look shorter: an engine may report late and exit early.)
  ASSERT_GE(printed.lines().size(), 6u);
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_GE(times[i + 1] - printed.printed_at(i), want[i]) << "before start " << i + 2;
  ASSERT_GE(printed.lines().size(), 6u);
  // Every line is the exited line: each engine started and then ended, and no start failed.
  for (const auto& line : printed.lines())
    EXPECT_EQ(line, std::string(kEngineExitedLine) + "\n");
}

TEST(EngineSupervisorTest, AnEngineThatLivedLongEnoughStartsTheDelaysOver) {
  ClientFolder folder;
  EventSink sink;
  ScopedEnv env;
  // Read by the late-exit engine: 400 ms, against a long_run of 200 ms below.
  env.set("ZVK_TEST_ENGINE_LIFE_MS", "400");
  folder.install_bundle("late-exit");
  EngineHostOptions options = quick_options();
  // Only the first delay is short, so any start that waited the second delay would exceed the 60 s
  // bound.
  options.restart_delays = {50ms, 300s, 300s, 300s, 300s};
  options.long_run = 200ms;
  PrintedLines printed;
  RunningHost h(folder, printed.attach(options));
  h.start();
  // Without the reset the third start would wait 300 s.
  ASSERT_TRUE(sink.wait_event("start", 3, 60s));
  h.stop();
  auto times = start_times(sink, 4);
  // Each gap stays under 60 s, so every restart waited only the first delay.
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_LT(times[i + 1] - times[i], 60s) << "before start " << i + 2;
}

TEST(EngineSupervisorTest, ARestartStopsTheEngineGracefullyAndStartsTheNextAtOnce) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("echo");
  EngineHostOptions options = quick_options();
  // With 300 s delays, a second start that comes within the wait timeout cannot have waited any
  // delay.
  options.restart_delays = {300s, 300s, 300s, 300s, 300s};
  PrintedLines printed;
  RunningHost h(folder, printed.attach(options));
  h.start();
  auto first = sink.wait_event("start");
  ASSERT_TRUE(first);
  // The control goes to the supervisor, which ends the first engine with the shutdown line.
  send_engine_control(*h.host, EngineControl::restart());
  // Far sooner than a restart delay.
  auto second = sink.wait_event("start", 1);
  ASSERT_TRUE(second);
  ASSERT_TRUE(testing::wait_engine_lines(sink, (*first)["pid"], 1));
  // No state was remembered, so the shutdown line is the only line the first engine read.
  EXPECT_EQ(lines_of(sink, (*first)["pid"]), (std::vector<std::string>{R"({"type":"shutdown"})"}));
  EXPECT_TRUE(printed.lines().empty()) << "a restart is no unexpected exit";
  // An exit notice of an earlier generation changes nothing.
  send_engine_control(*h.host, EngineControl::exited(1));
  auto identity = request_engine_identity(*h.host);
  // The second engine still answers, so the old notice did not end it.
  EXPECT_TRUE(identity.ok());
  EXPECT_EQ(sink.of_kind("start").size(), 2u);
  // A restart after it, as a marker: the second engine is shut down as the first was, and had the
  // notice ended it, it would have been killed without the line and its exit printed.
  send_engine_control(*h.host, EngineControl::restart());
  ASSERT_TRUE(sink.wait_event("start", 2));
  // Two lines for the second engine: the identity request and then the shutdown line.
  ASSERT_TRUE(testing::wait_engine_lines(sink, (*second)["pid"], 2));
  EXPECT_EQ(lines_of(sink, (*second)["pid"]).back(), R"({"type":"shutdown"})");
  EXPECT_TRUE(printed.lines().empty()) << "the old notice was taken for the second engine's exit";
}

TEST(EngineSupervisorTest, AnEngineThatIgnoresTheShutdownLineIsKilledAfterTheGrace) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("stubborn");
  EngineHostOptions options = quick_options();
  // The stubborn engine keeps running after the shutdown line, so it lives until the grace has
  // passed.
  options.shutdown_grace = 500ms;
  RunningHost h(folder, options);
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  const pid_t pid = (*start)["pid"];
  const auto before = std::chrono::steady_clock::now();
  h.stop();
  const auto took = std::chrono::steady_clock::now() - before;
  // stop takes at least the whole grace, since the kill comes only after it.
  EXPECT_GE(took, 500ms);
  EXPECT_FALSE(h.supervisor_running()) << "stop waited its whole limit: the engine was not killed";
  EXPECT_FALSE(testing::pid_alive(pid));
  // The engine did read the shutdown line before it was killed.
  ASSERT_TRUE(sink.wait_until([&](const auto& all) { return !lines_in(all, pid).empty(); }));
  EXPECT_EQ(lines_of(sink, pid), (std::vector<std::string>{R"({"type":"shutdown"})"}));
}

TEST(EngineSupervisorTest, StopWaitsNoLongerThanItsLimit) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("stubborn");
  EngineHostOptions options = quick_options();
  options.shutdown_grace = 10s;
  // stop_wait is far shorter than the grace, so stop returns while the supervisor still waits for
  // the engine.
  options.stop_wait = 300ms;
  RunningHost h(folder, options);
  h.start();
  ASSERT_TRUE(sink.wait_event("start"));
  const auto before = std::chrono::steady_clock::now();
  h.stop();
  // Whatever the load, stop returns long before the grace that the supervisor waits out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 8s);
  EXPECT_TRUE(h.supervisor_running()) << "it goes on ending by itself";
  // supervisor_ends waits, and the supervisor does end once the grace is over and the engine is
  // killed.
  EXPECT_TRUE(h.supervisor_ends());
}

TEST(EngineSupervisorTest, AnEngineThatNeverReadsFreezesNoWriter) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("deaf");
  EngineHostOptions options = quick_options();
  options.write_deadline = 200ms;
  options.shutdown_grace = 300ms;
  // A writer that waited for an answer instead of giving up at its write deadline would hang here.
  options.identity_wait = 300s;
  PrintedLines printed;
  RunningHost h(folder, printed.attach(options));
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);

  // Small lines fill the pipe; then each write gives up at its deadline, with the line left out whole.
  const auto power = make_power_message(50.0, PowerSource::Ac);
  // Writes small power lines until one fails or 100000 have gone in; the deaf engine never reads,
  // so the pipe fills.
  Status sent = ok_status();
  for (int i = 0; i < 100000 && sent.ok(); ++i)
    sent = send_engine_line(*h.host, std::nullopt, power);
  ASSERT_FALSE(sent.ok());
  // A write that meets its deadline fails with this timed-out text.
  EXPECT_TRUE(sent.error().sentence().starts_with("Unable to reach the desktop engine: timed out"))
      << sent.error().sentence();
  std::vector<std::thread> writers;
  std::atomic<int> failed{0};
  const auto before = std::chrono::steady_clock::now();
  // Three requesters at once, each blocked on the full pipe; each must fail at its own write
  // deadline, not wait out the 300 s answer wait.
  for (int i = 0; i < 3; ++i)
    writers.emplace_back([&] {
      if (!request_engine_identity(*h.host).ok()) ++failed;
    });
  for (auto& w : writers)
    w.join();
  EXPECT_EQ(failed.load(), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - before, testing::kHangBound);
  // Still one engine: writes that gave up without writing any part of a line do not restart it.
  EXPECT_EQ(sink.of_kind("start").size(), 1u) << "a line left out whole breaks nothing";

  h.stop();
  // The 300 ms grace kills the deaf engine, so stop returns before its limit.
  EXPECT_FALSE(h.supervisor_running()) << "stop waited its whole limit";
  EXPECT_FALSE(testing::pid_alive((*start)["pid"]));
}

TEST(EngineSupervisorTest, ALineThatGoesInOnlyInPartRestartsTheEngine) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("deaf");
  EngineHostOptions options = quick_options();
  options.write_deadline = 200ms;
  PrintedLines printed;
  RunningHost h(folder, printed.attach(options));
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  // A line of 1 MiB is far larger than the pipe buffer, so the deaf engine's pipe takes only part
  // of it before the deadline.
  const auto big = make_session_message(std::string(1 << 20, 't'));
  auto sent = send_engine_line(*h.host, std::nullopt, big);
  ASSERT_FALSE(sent.ok());
  // Once a line is torn, the next write to that engine fails as well.
  auto again = send_engine_line(*h.host, std::nullopt, make_shutdown_message());
  EXPECT_FALSE(again.ok());
  // The torn engine is replaced by a second one.
  EXPECT_TRUE(sink.wait_event("start", 1)) << "the torn engine is replaced";
  EXPECT_TRUE(testing::wait_pid_gone((*start)["pid"], testing::kHangBound));
  h.stop();
  ASSERT_FALSE(printed.lines().empty());
  // The torn engine's end is printed as an unexpected exit.
  EXPECT_EQ(printed.lines()[0], std::string(kEngineExitedLine) + "\n");
}

TEST(EngineSupervisorTest, AnEngineRequestGetsItsReplyAndOtherLinesArePassedOver) {
  ClientFolder folder;
  EventSink sink;
  // The asks engine sends its own request to the host and reports the reply it receives.
  folder.install_bundle("asks");
  auto script = std::make_shared<testing::StubServicesScript>();
  // The stub services record each method they are asked for, so the test can see what the engine's
  // request reached.
  folder.shell->bind_services = [script] { return testing::bind_stub_services(script); };
  RunningHost h(folder, quick_options());
  h.start();
  auto reply = sink.wait_event("reply");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["reply"].dump(),
            R"({"id":"engine-1","ok":true,"result":{"answered":true},"type":"reply"})");
  EXPECT_EQ(script->seen(), (std::vector<std::string>{"settings.get"}));
}

TEST(EngineSupervisorTest, AnEngineThatWritesMuchToItsErrorStreamStillAnswers) {
  ClientFolder folder;
  EventSink sink;
  // The stderr engine writes much to its error stream; the request must still be answered within
  // the answer wait.
  folder.install_bundle("stderr");
  RunningHost h(folder, quick_options());
  h.host->remember_identity(EngineIdentity{"d", "s"});
  h.start();
  ASSERT_TRUE(sink.wait_event("start"));
  auto identity = request_engine_identity(*h.host);
  ASSERT_TRUE(identity.ok()) << identity.error().sentence();
  // The remembered identity comes back.
  EXPECT_TRUE(identity->has_value());
}

TEST(EngineSupervisorTest, AnEngineThatNeverAnswersLeavesTheRequesterWithTheTimeOutText) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("silent");
  EngineHostOptions options = quick_options();
  // A short answer wait, because the silent engine never answers.
  options.identity_wait = 300ms;
  RunningHost h(folder, options);
  h.start();
  ASSERT_TRUE(sink.wait_event("start"));
  auto identity = request_engine_identity(*h.host);
  ASSERT_FALSE(identity.ok());
  EXPECT_EQ(identity.error().sentence(), "The desktop engine did not answer.");
  // The request's pending entry is removed after the time-out, so no waiter is left behind.
  EXPECT_TRUE(EngineHostTestAccess::pending_requests(*h.host).lock().guard->empty());
}

TEST(EngineSupervisorTest, AnIdentityOfNullIsNoIdentity) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("echo");
  RunningHost h(folder, quick_options());
  h.start();
  ASSERT_TRUE(sink.wait_event("start"));
  auto identity = request_engine_identity(*h.host);
  ASSERT_TRUE(identity.ok()) << identity.error().sentence();
  // Nothing was remembered: the echo engine answers null, which is a success with no identity.
  EXPECT_FALSE(identity->has_value());
}

TEST(EngineSupervisorTest, StartFailuresArePrintedAndRetried) {
  struct Case {
    const char* what;
    std::function<void(ClientFolder&)> arrange;
    std::string line;
  };
  // Each failure line starts with this text; the cause follows it.
  const std::string prefix(kEngineDidNotStartLine);
  const Case cases[] = {
      // The web origin (the host's refusing port, WEB here) refuses: the fetch's failure is the cause,
      // whatever is wrong with the installed bundle.
      {"no bundle", [](ClientFolder&) {},
       prefix + "No desktop engine is available yet: HTTP request to WEB failed: "},
      {"digest differs",
       [](ClientFolder& f) {
         const std::string file = f.install_bundle("echo");
         // Overwrites the installed bundle, so its contents no longer match the recorded digest.
         testing::write_text(f.engine_dir() / "bundles" / file, "changed");
       },
       prefix + "No desktop engine is available yet: HTTP request to WEB failed: "},
      {"record torn",
       [](ClientFolder& f) {
         f.install_bundle("echo");
         // A bundle record cut off in the middle of its JSON.
         testing::write_text(f.engine_dir() / "bundle.json", "{\"manifestVersion\":1,");
       },
       prefix + "No desktop engine is available yet: HTTP request to WEB failed: "},
      {"no runtime",
       [](ClientFolder& f) {
         f.install_bundle("echo");
         std::filesystem::remove(f.dir() / "bin" / "zvk-node");
       },
       prefix + "The desktop engine's Node runtime is missing from this install.\n"},
      {"runtime is a folder",
       [](ClientFolder& f) {
         f.install_bundle("echo");
         std::filesystem::remove(f.dir() / "bin" / "zvk-node");
         std::filesystem::create_directory(f.dir() / "bin" / "zvk-node");
       },
       prefix + "The desktop engine's Node runtime is missing from this install.\n"},
      {"runtime not executable",
       [](ClientFolder& f) {
         f.install_bundle("echo");
         std::filesystem::remove(f.dir() / "bin" / "zvk-node");
         testing::write_text(f.dir() / "bin" / "zvk-node", "#!/bin/sh\n");
         // Only the owner's read permission is left, so the exec fails and reports "permission
         // denied".
         std::filesystem::permissions(f.dir() / "bin" / "zvk-node", std::filesystem::perms::owner_read);
       },
       prefix + "Unable to start the desktop engine: permission denied\n"},
      {"no executable path",
       [](ClientFolder& f) {
         f.install_bundle("echo");
         // The shell reports no executable path.
         f.shell->exe.clear();
       },
       prefix + "Unable to locate the app: no executable in this test\n"},
      {"state folder blocked",
       [](ClientFolder& f) {
         f.install_bundle("echo");
         // A plain file where the state folder must go.
         testing::write_text(f.engine_dir() / "state", "a file");
       },
       prefix + "Unable to create the desktop engine state directory: "},
  };
  for (const auto& c : cases) {
    ClientFolder folder;
    EventSink sink;
    // Each case gets its own folder, sink and host, so no case leaves anything for the next.
    c.arrange(folder);
    PrintedLines printed;
    RunningHost h(folder, printed.attach(quick_options()));
    h.start();
    // The failure repeats after its delay.
    ASSERT_TRUE(printed.wait_count(2)) << c.what;
    h.stop();
    std::string want = c.line;
    // Puts the host's real web origin in place of the "WEB" marker; cases without the marker are
    // left as written.
    if (auto web = want.find("WEB"); web != std::string::npos) want.replace(web, 3, h.web);
    for (const auto& line : printed.lines())
      EXPECT_TRUE(line.starts_with(want) && line.ends_with("\n")) << c.what << ": " << line;
    // In no case did an engine start.
    EXPECT_TRUE(sink.of_kind("start").empty()) << c.what;
  }
}

TEST(EngineSupervisorTest, ASignedWebOriginRunsNoUncheckedInstalledBundle) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("echo");  // without a signature
  PrintedLines printed;
  // Signatures as a web origin outside loopback needs them, on a loopback origin that refuses.
  EngineHostOptions options = quick_options();
  // Requires signatures as a non-loopback origin would, so the unsigned installed bundle is not
  // run and the refused fetch is the reason given.
  options.force_signature_check = true;
  RunningHost h(folder, printed.attach(options));
  h.start();
  ASSERT_TRUE(printed.wait_count(1));
  h.stop();
  EXPECT_EQ(printed.lines()[0], std::string(kEngineDidNotStartLine) +
                                    "No desktop engine is available yet: HTTP request to " + h.web +
                                    " failed: connection refused\n");
  EXPECT_TRUE(sink.of_kind("start").empty());
}

TEST(EngineSupervisorTest, ARelativeEngineFolderGivesTheEngineAbsolutePaths) {
  ClientFolder folder;
  EventSink sink;
  const auto cwd = std::filesystem::current_path();
  // Changes the process's working folder, so that the relative engine folder resolves under the
  // test folder.
  std::filesystem::current_path(folder.dir());
  ScopedEnv env;
  env.set(std::string(kEngineDirVariable), "relative-engine");
  // The static form installs into the named folder, relative to the working folder.
  const std::string file = ClientFolder::install_bundle("relative-engine", "echo");
  {
    // The block ends the host before the working folder is restored.
    RunningHost h(folder, quick_options());
    // The host keeps the folder as given; only the paths it passes to the engine are made
    // absolute.
    EXPECT_EQ(h.host->engine_dir(), "relative-engine");
    h.start();
    auto start = sink.wait_event("start");
    ASSERT_TRUE(start);
    EXPECT_EQ((*start)["argv"][0], (folder.dir() / "relative-engine" / "bundles" / file).string());
    EXPECT_EQ((*start)["state"], (folder.dir() / "relative-engine" / "state").string());
  }
  std::filesystem::current_path(cwd);
}

TEST(EngineSupervisorTest, StartTwiceRunsOneSupervisorAndStartAfterStopRunsANewOne) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("echo");
  RunningHost h(folder, quick_options());
  h.start();
  // A second start while the first supervisor runs starts nothing new.
  h.start();
  ASSERT_TRUE(sink.wait_event("start"));
  EXPECT_TRUE(h.host->threads_started());
  h.stop();
  EXPECT_FALSE(h.supervisor_running());
  // Exactly one engine came from the two starts.
  EXPECT_EQ(sink.of_kind("start").size(), 1u);

  // After a stop, start runs a new supervisor, which starts a second engine.
  h.start();
  ASSERT_TRUE(sink.wait_event("start", 1));
  EXPECT_TRUE(h.supervisor_running());
  h.stop();
  EXPECT_EQ(sink.of_kind("start").size(), 2u);
}

TEST(EngineSupervisorTest, StopDuringALongDelayEndsTheWaitAtOnce) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("exit");
  EngineHostOptions options = quick_options();
  // Long delays, so stop comes while the supervisor is waiting one out.
  options.restart_delays = {60s, 60s, 60s, 60s, 60s};
  PrintedLines printed;
  RunningHost h(folder, printed.attach(options));
  h.start();
  // The exited line comes just before the delay begins.
  ASSERT_TRUE(printed.wait_count(1));
  const auto before = std::chrono::steady_clock::now();
  h.stop();
  // stop ends the wait at once instead of letting the 60 s delay run.
  EXPECT_LT(std::chrono::steady_clock::now() - before, testing::kHangBound);
  EXPECT_FALSE(h.supervisor_running());
}

}  // namespace
}  // namespace zvk

namespace zvk {
namespace {

TEST(EngineSupervisorTest, TheEngineDiesWithAKilledClient) {
  testing::ClientFolder folder;
  testing::EventSink sink;
  folder.install_bundle("stubborn");
  // A web origin on a loopback port that refuses connections.
  testing::ClosedLoopbackPort web;
  SpawnOptions options;
  // The probe runs as a client, with a local folder, an executable path and the web origin as its
  // arguments.
  options.argv = {ZVK_ENGINE_CLIENT_PROBE, (folder.dir() / "local").string(),
                  (folder.dir() / "bin" / "zvk-quorvel").string(), web.origin()};
  options.kill_with_parent = true;
  auto probe = spawn(options);
  ASSERT_TRUE(probe.ok()) << probe.error().sentence();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  // The engine is a descendant of the probe, not of this test process.
  EXPECT_TRUE(testing::descends_from((*start)["pid"], probe->pid())) << "the client's own";
  const pid_t engine = (*start)["pid"];
  ASSERT_TRUE(probe->kill().ok());
  auto status = probe->wait();
  ASSERT_TRUE(status.ok());
  // The probe ended on signal 9, SIGKILL, so it had no chance to stop its engine.
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Signaled, 9}));
  // The engine still goes once its client is killed.
  const bool gone = testing::wait_pid_gone(engine, testing::kHangBound);
  EXPECT_TRUE(gone);
  // Kills a leftover engine, so a failure leaves no process running.
  if (!gone) ::kill(engine, SIGKILL);
}

}  // namespace
}  // namespace zvk

namespace zvk {
namespace {

using namespace std::chrono_literals;

TEST(EngineSupervisorTest, APoisonedProcessSlotFailsTheStartAndLeavesNoEngineBehind) {
  testing::ClientFolder folder;
  testing::EventSink sink;
  folder.install_bundle("stubborn");
  testing::PrintedLines printed;
  testing::RunningHost h(folder, printed.attach(quick_options()));
  // Poisoned before start, so no started engine can be stored in the slot.
  EngineHostTestAccess::process_slot(*h.host).poison_for_test();
  h.start();
  // Two printed failures: the start was retried after its delay.
  ASSERT_TRUE(printed.wait_count(2));
  h.stop();
  EXPECT_EQ(printed.lines()[0],
            std::string(kEngineDidNotStartLine) + "The desktop engine state is unavailable\n");
  // Each engine is killed as soon as it is found to have no place; any that got to report is gone.
  for (const auto& start : sink.of_kind("start"))
    EXPECT_TRUE(testing::wait_pid_gone(start["pid"], testing::kHangBound)) << "killed, not left unwatched";
}

TEST(EngineSupervisorTest, WithoutAControlChannelTheEngineIsStoppedAndTheSupervisorEnds) {
  testing::ClientFolder folder;
  testing::EventSink sink;
  folder.install_bundle("echo");
  testing::RunningHost h(folder, quick_options());
  // The supervisor can get no control channel, so it must end its engine and itself.
  EngineHostTestAccess::control_sender(*h.host).poison_for_test();
  h.start();
  EXPECT_TRUE(h.supervisor_ends());
  // The generation counts started engines: one engine, and no further start.
  EXPECT_EQ(h.host->generation(), 1u) << "one engine, stopped at once, and no other started";
  for (const auto& start : sink.of_kind("start"))
    EXPECT_TRUE(testing::wait_pid_gone(start["pid"], testing::kHangBound));
  auto slot = EngineHostTestAccess::process_slot(*h.host).lock();
  // The slot holds no engine once the supervisor has ended.
  EXPECT_FALSE(slot.guard->has_value());
}

}  // namespace
}  // namespace zvk

namespace zvk {
namespace {

// The containments to try: the fallback always, the namespace where bubblewrap can make one.
std::vector<EngineContainment> containments_here() {
  // The process group is always tried; the PID namespace is added only where the host reports it
  // can make one.
  std::vector<EngineContainment> out = {EngineContainment::ProcessGroup};
  if (engine_containment() == EngineContainment::PidNamespace) out.push_back(EngineContainment::PidNamespace);
  return out;
}

// The name given in each trace line.
const char* name_of(EngineContainment containment) {
  return containment == EngineContainment::PidNamespace ? "in a PID namespace" : "in a process group";
}

TEST(EngineSupervisorTest, AWriteToAnEngineThatClosedItsInputIsAnErrorNotTheEndOfTheProcess) {
  // This process does not ignore SIGPIPE, as the client does from the start of main.
  for (const EngineContainment containment : containments_here()) {
    SCOPED_TRACE(name_of(containment));
    testing::ClientFolder folder;
    testing::EventSink sink;
    folder.install_bundle("no-input");
    testing::RunningHost h(folder, quick_options());
    // Set before start, so the first engine runs in this containment.
    h.host->set_containment(containment);
    h.start();
    // The no-input engine reports that it closed its input.
    ASSERT_TRUE(sink.wait_event("closed"));
    auto sent = send_engine_line(*h.host, std::nullopt, make_shutdown_message());
    ASSERT_FALSE(sent.ok());
    // The write fails with the broken-pipe error; it is not a time-out.
    EXPECT_EQ(sent.error().sentence(), "Unable to reach the desktop engine: broken pipe");
    // The second write meets the same closed input and gives the same error.
    EXPECT_TRUE(send_engine_line(*h.host, std::nullopt, make_shutdown_message())
                    .error()
                    .sentence()
                    .ends_with("broken pipe"))
        << "nothing was torn: the next write meets the same closed input";
  }
}

TEST(EngineSupervisorTest, AnEngineThatClosesItsOutputIsEndedAndStartedAgainAfterTheFirstDelay) {
  struct Case {
    EngineContainment containment;
    std::chrono::milliseconds first_delay;  // the shipped one, or a short one of the test's
  };
  std::vector<Case> cases;
  for (const EngineContainment containment : containments_here())
    cases.push_back({containment, 300ms});
  // containments_here appends the PID namespace last, so this is true only where a namespace can
  // be made; it adds a case with the shipped first delay.
  if (cases.back().containment == EngineContainment::PidNamespace)
    cases.push_back({EngineContainment::PidNamespace, EngineHostOptions{}.restart_delays[0]});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.containment)) + ", first delay " +
                 std::to_string(c.first_delay.count()) + " ms");
    testing::ClientFolder folder;
    testing::EventSink sink;
    folder.install_bundle("no-output");
    EngineHostOptions options = quick_options();
    // Only the first delay is short, so a second start that waited any later delay would not come
    // in time.
    options.restart_delays = {c.first_delay, 300s, 300s, 300s, 300s};
    PrintedLines printed;
    testing::RunningHost h(folder, printed.attach(options));
    h.host->set_containment(c.containment);
    h.start();
    auto first = sink.wait_event("start");
    ASSERT_TRUE(first);
    // The engine would live on with its output closed; its generation is over all the same.
    ASSERT_TRUE(sink.wait_event("closing"));
    auto second = sink.wait_event("start", 1);
    ASSERT_TRUE(second) << "no second engine";
    const pid_t pid = (*first)["pid"].get<pid_t>();
    // With no wait at all, the first engine must already be gone by the time the second has
    // started.
    EXPECT_TRUE(testing::wait_pid_gone(pid, 0ms)) << "the first engine still runs beside the second";
    // The second engine closes its output too and may have been ended by now: one line per ended engine.
    const std::vector<std::string> lines = printed.lines();
    ASSERT_GE(lines.size(), 1u);
    ASSERT_LE(lines.size(), 2u);
    for (const std::string& line : lines)
      EXPECT_EQ(line, std::string(kEngineExitedLine) + "\n");
    auto starts = start_times(sink, 2);
    // The delay is counted from the printed exit, because the first engine may report late and end
    // early.
    EXPECT_GE(starts[1] - printed.printed_at(0), c.first_delay);
    // Figures for a reader of the test output; nothing is asserted on them.
    std::cerr << "[ figures  ] " << name_of(c.containment) << ": the second engine reported its start "
              << std::chrono::duration_cast<std::chrono::milliseconds>(starts[1] - starts[0]).count()
              << " ms after the first, with a first delay of " << c.first_delay.count() << " ms\n";
    // Two generations: the ended engine and its replacement.
    EXPECT_EQ(h.host->generation(), 2u);
  }
}

}  // namespace
}  // namespace zvk

namespace zvk {
namespace {

TEST(EngineOutputTurnTest, ManyRequestersAtOnceEachGetTheirAnswer) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("echo");
  RunningHost h(folder, quick_options());
  h.host->remember_identity(EngineIdentity{"d", "s"});
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  // Waits for the replayed identity, so every request goes to a running engine.
  ASSERT_TRUE(sink.wait_until([&](const auto& all) { return !lines_in(all, (*start)["pid"]).empty(); }));
  // One of them reads the engine's output at a time; the others are handed their replies.
  std::atomic<int> answered{0};
  std::vector<std::thread> requesters;
  // Eight threads of forty requests each, 320 in all, all on the same engine.
  for (int t = 0; t < 8; ++t)
    requesters.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        auto identity = request_engine_identity(*h.host);
        if (identity.ok() && identity->value_or(EngineIdentity{}) == EngineIdentity{"d", "s"}) ++answered;
      }
    });
  for (auto& r : requesters)
    r.join();
  // Every request got its own answer, with none lost or given to another requester.
  EXPECT_EQ(answered.load(), 8 * 40);
  // No pending entry is left once all replies are handed out.
  EXPECT_TRUE(EngineHostTestAccess::pending_requests(*h.host).lock().guard->empty());
}

TEST(EngineOutputTurnTest, AnEngineRequestIsServedWhetherItComesWhileARequesterReadsOrAfter) {
  // asks-first: the engine answers only once its own request, sent while the requester reads the
  // output, has been answered. asks-after: its request comes once the requester has given the output
  // back, so the reader thread must have taken it again.
  for (const char* variant : {"asks-first", "asks-after"}) {
    SCOPED_TRACE(variant);
    ClientFolder folder;
    EventSink sink;
    folder.install_bundle(variant);
    auto script = std::make_shared<testing::StubServicesScript>();
    folder.shell->bind_services = [script] { return testing::bind_stub_services(script); };
    RunningHost h(folder, quick_options());
    h.host->remember_identity(EngineIdentity{"d", "s"});
    h.start();
    ASSERT_TRUE(sink.wait_event("start"));
    for (int i = 0; i < 3; ++i) {
      auto identity = request_engine_identity(*h.host);
      ASSERT_TRUE(identity.ok()) << identity.error().sentence();
      EXPECT_EQ(identity->value_or(EngineIdentity{}), (EngineIdentity{"d", "s"}));
      // Reply i is the host's answer to the engine's request i.
      EXPECT_TRUE(sink.wait_event("reply", i)) << "the engine's request " << i + 1 << " was not answered";
    }
  }
}

TEST(EngineOutputTurnTest, TheEndOfTheOutputSeenByAWaitingRequesterRestartsTheEngine) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("silent");
  EngineHostOptions options = quick_options();
  // The requester waits this long whatever happens; the supervisor hears of the end long before.
  options.identity_wait = 12s;
  PrintedLines printed;
  RunningHost h(folder, printed.attach(options));
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  // Filled in by the requester thread and read only after the join.
  std::optional<Result<std::optional<EngineIdentity>>> got;
  std::thread requester([&] { got.emplace(request_engine_identity(*h.host)); });
  // Waits until the engine has read the request, so the requester is waiting on the output when
  // the engine dies.
  ASSERT_TRUE(sink.wait_until([&](const auto& all) {
    for (const auto& line : lines_in(all, (*start)["pid"]))
      if (line.find("host.identity") != std::string::npos) return true;
    return false;
  }));
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill((*start)["pid"].get<pid_t>(), SIGKILL), 0);
  // The waiting requester, reading the output, sees its end; the supervisor hears of it at once.
  EXPECT_TRUE(sink.wait_event("start", 1, 10s));
  // The restart comes before the requester's 12 s wait is over, so the supervisor learned of the
  // end from the requester's read.
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 10s);
  requester.join();
  ASSERT_TRUE(got && !got->ok());
  // The requester still gets the did-not-answer text, not a different error.
  EXPECT_EQ(got->error().sentence(), "The desktop engine did not answer.");
  ASSERT_FALSE(printed.lines().empty());
  EXPECT_EQ(printed.lines()[0], std::string(kEngineExitedLine) + "\n");
}

TEST(EngineOutputTurnTest, ALineThatIsNotUtf8ReadByARequesterRestartsTheEngine) {
  // The engine stays alive after the bad line: nothing more in the pipe wakes the reader thread, yet
  // the supervisor must hear that the reading ended.
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("bad-line");
  EngineHostOptions options = quick_options();
  options.identity_wait = 1s;
  RunningHost h(folder, options);
  h.start();
  ASSERT_TRUE(sink.wait_event("start"));
  auto identity = request_engine_identity(*h.host);
  ASSERT_FALSE(identity.ok());
  EXPECT_EQ(identity.error().sentence(), "The desktop engine did not answer.");
  // The bad line ends the reading, and the supervisor starts a new engine.
  EXPECT_TRUE(sink.wait_event("start", 1)) << "the engine was not restarted";
}

TEST(EngineOutputTurnTest, AnEndlessOutputLineIsAFaultThatRestartsTheEngineWithinBoundedMemory) {
  ClientFolder folder;
  EventSink sink;
  ScopedEnv env;
  // Read by the endless-stdout engine: the size of the one line it writes.
  env.set("ZVK_TEST_ENGINE_ENDLESS_MB", "512");
  folder.install_bundle("endless-stdout");
  PrintedLines printed;
  EngineHostOptions options = quick_options();
  // The peak is read before the next engine starts writing its own endless line: with the quick
  // delays a slow test thread would count several engines' lines, each read after the last was freed.
  options.restart_delays = {1s, 1s, 1s, 1s, 1s};
  // Resets the peak before the host starts, so the peak counts only what reading the endless line
  // used.
  testing::reset_peak_rss();
  const std::uint64_t before = testing::current_rss();
  RunningHost h(folder, printed.attach(options));
  h.start();
  // The fault prints its line and then the engine's exit; a client that read the whole line never does.
  const bool faulted = printed.wait_count(2, 120s);
  const std::uint64_t grown = testing::peak_rss() - before;
  EXPECT_TRUE(faulted) << "the endless line was not a fault";
  // Growth must stay below 256 MiB plus the allowance for memory freed but held by the process.
  EXPECT_LT(grown, 256 * testing::kMiB + testing::kFreedButHeld)
      << "the client grew by " << grown / testing::kMiB << " MiB";
  ASSERT_TRUE(faulted);
  const auto lines = printed.lines();
  EXPECT_EQ(lines[0], std::string(kEngineLineTooLongLine) + "\n");
  EXPECT_EQ(lines[1], std::string(kEngineExitedLine) + "\n");
  // The next engine writes the same line: its fault, printed again, shows that it was started. (Its
  // "start" report may never leave it: it is ended before its event loop sends the report.)
  ASSERT_TRUE(printed.wait_count(3)) << "the engine was not restarted";
  EXPECT_EQ(printed.lines()[2], std::string(kEngineLineTooLongLine) + "\n");
  // Each engine reports how many bytes it wrote; under 512 MiB shows that the client stopped
  // reading before the whole line was written.
  for (const auto& e : sink.events()) {
    if (e.value("event", "") == "written") {
      EXPECT_LT(e["bytes"].get<std::uint64_t>(), 512 * testing::kMiB)
          << "the client read 512 MiB of one line";
    }
  }
  std::cerr << "[ figures  ] an endless output line: the client grew by " << grown / testing::kMiB
            << " MiB\n";
}

TEST(EngineOutputTurnTest, ALineOfTheMostBytesIsReadAndOneMoreIsAFault) {
  // Lines just at and just past the limit, fed straight to an output reader: the one that fits is
  // handled (its reply reaches a waiter), the longer one ends the output.
  struct Case {
    const char* what;
    std::string line;
    bool read;
    std::string_view printed;  // when not read
  };
  const std::string head = R"({"type":"reply","id":"shell-7","ok":true,"result":)";
  const std::string string_head = head + "\"";
  const std::string tail = R"("})";
  // fits is the padding that makes the line exactly kEngineLineMax bytes without its line end: the
  // head is 50 bytes, the opening quote makes it 51, and the tail adds 2, so fits = kEngineLineMax
  // - 53.
  const std::size_t fits = kEngineLineMax - string_head.size() - tail.size();
  auto padded = [&](std::size_t padding) { return string_head + std::string(padding, 'p') + tail; };
  // The reply object, its "type", "id", "ok" and "result" hold 5 values: the result's array the rest.
  auto values = [&](std::size_t count) {
    std::string array = "[0";
    for (std::size_t i = 1; i < count - 5; ++i)
      array += ",0";
    return head + array + "]}\n";
  };
  const Case cases[] = {
      {"exactly the limit", padded(fits) + "\n", true, {}},
      {"exactly the limit, with a carriage return", padded(fits) + "\r\n", true, {}},
      {"one byte more", padded(fits + 1) + "\n", false, kEngineLineTooLongLine},
      {"one byte more and no line end yet", padded(fits + 1), false, kEngineLineTooLongLine},
      {"the most JSON values", values(kEngineJsonValuesMax), true, {}},
      {"one JSON value more", values(kEngineJsonValuesMax + 1), false, kEngineLineTooLargeLine},
  };
  for (const auto& c : cases) {
    ClientFolder folder;
    PrintedLines printed;
    RunningHost h(folder, printed.attach(quick_options()));
    testing::ControlTap tap(*h.host);
    // Registered before reading starts, so a reply that is read has a waiter to reach.
    auto waiter = std::make_shared<ReplySlot>();
    h.host->await_reply("shell-7", waiter);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);
    // The turn reads this pipe as generation 42, the number its end-of-output notice carries.
    auto turn = make_engine_output_turn(h.host, std::move(read_end), 42);
    std::thread reader([&] { turn->run_reader(); });
    const std::string& line = c.line;
    // The reader closes its end at a fault while the writer may still be writing; with SIGPIPE
    // blocked in this thread, that write returns an error instead of ending the test process.
    std::thread writer([&] {
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      (void)write_all(write_end.get(), line);
      // Closing the write end gives the reader the end of its output after a line that fits.
      write_end.reset();
    });
    writer.join();
    reader.join();
    // Only a line that was read reaches the waiter.
    EXPECT_EQ(waiter->has_outcome(), c.read) << c.what;
    const auto sent = tap.sent_before_marker();
    ASSERT_EQ(sent.size(), 1u) << c.what;
    // Every case ends with exactly one exited notice for generation 42, before the marker.
    EXPECT_EQ(sent[0], EngineControl::exited(42)) << c.what;
    const auto lines = printed.lines();
    if (c.read) {
      EXPECT_TRUE(lines.empty()) << c.what;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.what;
      EXPECT_EQ(lines[0], std::string(c.printed) + "\n") << c.what;
    }
  }
}

TEST(EngineOutputTurnTest, ARequesterReadingAnEngineThatNeverStopsWritingReturnsAtItsDeadline) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("flood");
  ScopedEnv env;
  // Read by the flood engine: it keeps writing for 300 s.
  env.set("ZVK_TEST_ENGINE_FLOOD_MS", "300000");
  EngineHostOptions options = quick_options();
  // The requester's deadline, far shorter than the flood.
  options.identity_wait = 500ms;
  RunningHost h(folder, options);
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  std::promise<Result<std::optional<EngineIdentity>>> got;
  auto answer = got.get_future();
  const auto asked = std::chrono::steady_clock::now();
  std::thread requester([&] { got.set_value(request_engine_identity(*h.host)); });
  // Waits at most the hang bound for the requester to return.
  const bool returned = answer.wait_for(testing::kHangBound) == std::future_status::ready;
  const auto waited = std::chrono::steady_clock::now() - asked;
  // A requester still reading is let go by the end of the output.
  if (!returned) ::kill((*start)["pid"].get<pid_t>(), SIGKILL);
  requester.join();
  ASSERT_TRUE(returned) << "the requester was still reading long after its deadline";
  EXPECT_LT(waited, testing::kHangBound) << "the engine writes for 300 s";
  auto identity = answer.get();
  ASSERT_FALSE(identity.ok());
  // At its deadline the requester gets the did-not-answer text, even though the output never
  // ended.
  EXPECT_EQ(identity.error().sentence(), "The desktop engine did not answer.");
}

}  // namespace
}  // namespace zvk

// The engine's end: writes to an engine that does not read hold nobody past their own deadline, the
// stop never queues behind them, and the engine ends together with every process it started.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "engine/channel/engine_input.h"
#include "engine/host/engine_line.h"
#include "engine/host/engine_spawn.h"
#include "engine/host/engine_supervisor.h"
#include "engine/page/engine_identity_request.h"
#include "engine/protocol/engine_messages.h"
#include "engine_test_support.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ClientFolder;
using testing::EventSink;
using testing::RunningHost;
using testing::ScopedEnv;

// A pipe whose reading end nobody reads, its writing end non-blocking and full.
struct FullPipe {
  FullPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read_end = Fd(fds[0]);
    write_end = Fd(fds[1]);
    const std::string chunk(4096, 'x');
    while (::write(write_end.get(), chunk.data(), chunk.size()) > 0) {
    }
  }
  // Takes what the pipe holds, so that a line fits again.
  void drain() {
    char buffer[4096];
    while (::read(read_end.get(), buffer, sizeof buffer) > 0) {
    }
  }
  Fd read_end, write_end;
};

TEST(EngineInputTest, AWriterBehindAStuckOneGivesUpAtItsOwnDeadline) {
  FullPipe pipe;
  EngineInput input(std::move(pipe.write_end));
  const auto start = Clock::now();
  auto stuck = std::async(std::launch::async, [&] { return input.write_line("{}\n", start + 3s); });
  std::vector<std::future<EngineInput::Written>> behind;
  for (int i = 0; i < 5; ++i)
    behind.push_back(std::async(std::launch::async, [&] { return input.write_line("{}\n", start + 300ms); }));
  for (auto& w : behind) {
    auto written = w.get();
    ASSERT_TRUE(written.failure);
    EXPECT_EQ(*written.failure, kEngineInputTimedOut);
    EXPECT_FALSE(written.torn);
  }
  EXPECT_LT(Clock::now() - start, 2500ms) << "the writers behind waited for the one in front";
  EXPECT_EQ(stuck.get().failure.value_or(""), kEngineInputTimedOut);
}

TEST(EngineInputTest, CloseEndsTheWritersAtOnceAndGivesUpTheLastLineWithoutRoom) {
  FullPipe pipe;
  EngineInput input(std::move(pipe.write_end));
  const auto start = Clock::now();
  auto first = std::async(std::launch::async, [&] { return input.write_line("{}\n", start + 30s); });
  auto second = std::async(std::launch::async, [&] { return input.write_line("{}\n", start + 30s); });
  EXPECT_FALSE(input.close(std::string_view("{\"type\":\"shutdown\"}\n"), Clock::now() + 200ms));
  for (auto* w : {&first, &second})
    EXPECT_EQ(w->get().failure.value_or(""), kEngineInputClosed);
  EXPECT_LT(Clock::now() - start, 10s) << "the writers waited out their deadline";
  EXPECT_EQ(input.write_line("{}\n", Clock::now() + 1s).failure.value_or(""), kEngineInputClosed);
  // The reader gets the end of its input after what was there, without the line.
  ::fcntl(pipe.read_end.get(), F_SETFL, 0);
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe.read_end.get(), buffer, sizeof buffer)) > 0;)
    all.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(all.find_first_not_of('x'), std::string::npos);
}

TEST(EngineInputTest, TheLastLineGoesInWhenTheEngineMakesRoomForIt) {
  const std::string last = "{\"type\":\"shutdown\"}\n";
  FullPipe pipe;
  EngineInput input(std::move(pipe.write_end));
  auto closing =
      std::async(std::launch::async, [&] { return input.close(std::string_view(last), Clock::now() + 20s); });
  ::fcntl(pipe.read_end.get(), F_SETFL, 0);
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe.read_end.get(), buffer, sizeof buffer)) > 0;)
    all.append(buffer, static_cast<std::size_t>(n));
  EXPECT_TRUE(closing.get());
  EXPECT_TRUE(all.ends_with("x" + last)) << "the line, then the end of the input";
}

// Until `done` holds, looking again at once; false when it did not within the bound.
bool soon(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
  const auto until = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

// What the writer in turn has done of its line when the stop begins: none of it yet (the engine's input
// is full), or part of it (the line is longer than the pipe holds). Either way the engine that reads again
// within the stop's second gets every line whole and then the shutdown line.
TEST(EngineInputTest, TheStopsLastLineFollowsTheLineOfTheWriterInTurn) {
  const std::string last = "{\"type\":\"shutdown\"}\n";
  struct Case {
    const char* name;
    bool pipe_full;
    std::size_t line_bytes;
    std::string_view writer_outcome;  // empty: its line went in whole
  };
  const Case cases[] = {
      {"not begun", true, 64, kEngineInputClosed},
      {"begun", false, 3 * 65536, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FullPipe> full;
    Fd read_end, write_end;
    if (c.pipe_full) {
      full.emplace();
      read_end = std::move(full->read_end);
      write_end = std::move(full->write_end);
    } else {
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
      read_end = Fd(fds[0]);
      write_end = Fd(fds[1]);
    }
    const std::string line = std::string(c.line_bytes - 1, 'w') + "\n";
    EngineInput input(std::move(write_end));
    std::atomic<bool> writing = false;
    auto in_turn = std::async(std::launch::async, [&] {
      writing = true;
      return input.write_line(line, Clock::now() + 30s);
    });
    ASSERT_TRUE(soon([&] { return writing.load(); }));
    // A writer with a moment's deadline gives up: the turn is taken.
    ASSERT_TRUE(
        soon([&] { return input.write_line("{}\n", Clock::now() + 5ms).failure == kEngineInputTimedOut; }));
    auto closing = std::async(std::launch::async,
                              [&] { return input.close(std::string_view(last), Clock::now() + 5s); });
    ASSERT_TRUE(
        soon([&] { return input.write_line("{}\n", Clock::now() + 5ms).failure == kEngineInputClosed; }));

    // The engine reads again only now that the stop has begun.
    ::fcntl(read_end.get(), F_SETFL, 0);
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;)
      all.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(in_turn.get().failure.value_or(""), c.writer_outcome);
    EXPECT_TRUE(closing.get()) << "the shutdown line went in";
    const std::string before = c.pipe_full ? std::string() : line;
    ASSERT_GE(all.size(), before.size() + last.size());
    EXPECT_EQ(all.substr(all.size() - last.size() - before.size()), before + last)
        << "the line in turn whole, then the shutdown line, then the end of the input";
  }
}

EngineHostOptions deaf_options() {
  EngineHostOptions options = testing::quick_engine_options();
  options.write_deadline = 2s;
  options.shutdown_grace = 1s;
  options.identity_wait = 300s;
  return options;
}

TEST(EngineEndTest, AStopEndsEveryWriterAndRequesterOfAnEngineThatDoesNotRead) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("deaf");
  RunningHost h(folder, deaf_options());
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  // Fill the engine's input until a line no longer goes in, then set many writers and a requester on it:
  // one after the other, their deadlines would add up to minutes.
  const auto power = make_power_message(50.0, PowerSource::Ac);
  Status sent = ok_status();
  for (int i = 0; i < 100000 && sent.ok(); ++i)
    sent = send_engine_line(*h.host, std::nullopt, power);
  ASSERT_FALSE(sent.ok());
  std::vector<std::future<Status>> writers;
  for (int i = 0; i < 200; ++i)
    writers.push_back(
        std::async(std::launch::async, [&] { return send_engine_line(*h.host, std::nullopt, power); }));
  auto requester = std::async(std::launch::async, [&] { return request_engine_identity(*h.host); });

  const auto before = Clock::now();
  h.stop();
  const auto stop_took = Clock::now() - before;
  EXPECT_FALSE(h.supervisor_running()) << "the stop waited its whole limit";
  // The shutdown line does not queue: the stop takes the grace and the engine's end, nothing more.
  EXPECT_LT(stop_took, 8s);
  EXPECT_TRUE(testing::wait_pid_gone((*start)["pid"], testing::kHangBound));
  for (auto& w : writers)
    EXPECT_EQ(w.wait_until(before + 10s), std::future_status::ready) << "a writer outlived the stop";
  ASSERT_EQ(requester.wait_until(before + 10s), std::future_status::ready) << "a requester outlived the stop";
  auto answer = requester.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().sentence(),
            "Unable to reach the desktop engine: the desktop engine is being stopped");
}

TEST(EngineEndTest, ARequesterStillWaitingForItsAnswerHasItAtTheStop) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("silent");
  RunningHost h(folder, deaf_options());
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  auto requester = std::async(std::launch::async, [&] { return request_engine_identity(*h.host); });
  // The engine read the request: the requester waits for the answer now.
  ASSERT_TRUE(sink.wait_until([&](const auto& all) {
    for (const auto& line : testing::engine_lines_read(all, (*start)["pid"]))
      if (line.find("host.identity") != std::string::npos) return true;
    return false;
  }));
  const auto before = Clock::now();
  h.stop();
  ASSERT_EQ(requester.wait_until(before + 10s), std::future_status::ready) << "it waited out its 300 s";
  auto answer = requester.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().sentence(), kEngineDidNotAnswerText);
}

// ---- the engine's process tree

bool namespaces_here() {
  return engine_containment() == EngineContainment::PidNamespace;
}

// The processes that the tree engine `pid` started, once it reported them; each wrote its marker.
std::vector<pid_t> tree_of(const EventSink& sink, pid_t engine, const std::filesystem::path& markers) {
  std::vector<pid_t> out;
  sink.wait_until([&](const auto& all) {
    for (const auto& e : all) {
      if (e.value("event", "") == "tree" && e["pid"] == engine) {
        out = e["children"].template get<std::vector<pid_t>>();
        return true;
      }
    }
    return false;
  });
  for (pid_t child : out) {
    EXPECT_EQ(testing::read_text(markers / (std::to_string(child) + ".pid")), std::to_string(child));
    EXPECT_TRUE(testing::pid_alive(child));
  }
  return out;
}

// The pids of `pids` still running after at most `bound` each; every one of them is killed, so that the
// test leaves nothing behind.
std::vector<pid_t> left_of(const std::vector<pid_t>& pids, std::chrono::milliseconds bound = 5s) {
  std::vector<pid_t> out;
  for (pid_t pid : pids) {
    if (testing::wait_pid_gone(pid, bound)) continue;
    out.push_back(pid);
    ::kill(pid, SIGKILL);
    testing::wait_pid_gone(pid, testing::kHangBound);
  }
  return out;
}

// A folder for the markers, named to the engines through the environment.
struct Markers {
  explicit Markers(const ClientFolder& folder) : dir(folder.dir() / "markers") {
    std::filesystem::create_directories(dir);
    env.set("ZVK_TEST_ENGINE_MARKERS", dir.string());
  }
  std::filesystem::path dir;
  ScopedEnv env;
};

TEST(EngineTreeTest, WhatTheEngineStartsEndsWithItAtAStopAndAtEachRestart) {
  if (!namespaces_here()) GTEST_SKIP() << "bubblewrap cannot make a PID namespace here";
  ClientFolder folder;
  EventSink sink;
  Markers markers(folder);
  folder.install_bundle("tree");
  RunningHost h(folder, testing::quick_engine_options());
  h.start();

  std::vector<pid_t> seen;
  for (std::size_t engine = 0; engine < 4; ++engine) {
    auto start = sink.wait_event("start", engine);
    ASSERT_TRUE(start) << "engine " << engine;
    const pid_t pid = (*start)["pid"].get<pid_t>();
    auto children = tree_of(sink, pid, markers.dir);
    ASSERT_EQ(children.size(), 2u);
    seen.insert(seen.end(), children.begin(), children.end());
    if (engine == 3) {
      h.stop();
      EXPECT_EQ(left_of({pid, children[0], children[1]}, 0ms), std::vector<pid_t>{})
          << "the stop returned before the tree had ended";
      break;
    }
    // A restart: the engine dies, and its tree with it before the next engine starts.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(sink.wait_event("start", engine + 1));
    EXPECT_EQ(left_of(children, 0ms), std::vector<pid_t>{}) << "restart " << engine + 1;
  }
  EXPECT_EQ(left_of(seen), std::vector<pid_t>{});
}

TEST(EngineTreeTest, WhatTheEngineStartsDiesWithAKilledClient) {
  if (!namespaces_here()) GTEST_SKIP() << "bubblewrap cannot make a PID namespace here";
  ClientFolder folder;
  EventSink sink;
  Markers markers(folder);
  folder.install_bundle("tree");
  testing::ClosedLoopbackPort web;
  SpawnOptions options;
  options.argv = {ZVK_ENGINE_CLIENT_PROBE, (folder.dir() / "local").string(),
                  (folder.dir() / "bin" / "zvk-quorvel").string(), web.origin()};
  options.kill_with_parent = true;
  auto probe = spawn(options);
  ASSERT_TRUE(probe.ok()) << probe.error().sentence();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  const pid_t engine = (*start)["pid"].get<pid_t>();
  auto children = tree_of(sink, engine, markers.dir);
  ASSERT_EQ(children.size(), 2u);
  ASSERT_TRUE(probe->kill().ok());
  ASSERT_TRUE(probe->wait().ok());
  EXPECT_EQ(left_of({engine, children[0], children[1]}), std::vector<pid_t>{});
}

TEST(EngineTreeTest, WithoutANamespaceTheEndOfTheEngineEndsItsProcessGroup) {
  struct Case {
    const char* what;
    bool ended_first;  // the engine itself ended (not yet reaped) before the client ends its tree
  };
  for (const Case& c : {Case{"a stop", false}, Case{"an engine that ended by itself", true}}) {
    ClientFolder folder;
    EventSink sink;
    Markers markers(folder);
    const std::string file = folder.install_bundle("tree");
    const auto state = folder.engine_dir() / "state";
    std::filesystem::create_directories(state);
    auto engine = spawn_engine_process(
        {ZVK_TEST_NODE, folder.engine_dir() / "bundles" / file, state, "http://127.0.0.1:9"},
        EngineContainment::ProcessGroup);
    ASSERT_TRUE(engine.ok()) << engine.error().sentence();
    auto start = sink.wait_event("start");
    ASSERT_TRUE(start) << c.what;
    const pid_t pid = (*start)["pid"].get<pid_t>();
    auto children = tree_of(sink, pid, markers.dir);
    ASSERT_EQ(children.size(), 2u) << c.what;
    if (c.ended_first) {
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
      ASSERT_TRUE(testing::wait_pid_gone(pid, 10s)) << c.what;
    }
    engine->end(5s);
    EXPECT_EQ(left_of({pid, children[0]}), std::vector<pid_t>{}) << c.what << ": the engine's own group";
    // The fallback's known limit: a process that made a session of its own is not in the group.
    EXPECT_EQ(left_of({children[1]}, 0ms), std::vector<pid_t>{children[1]}) << c.what;
    for (const pid_t child : children) {
      ::kill(child, SIGKILL);
      EXPECT_TRUE(testing::wait_pid_gone(child, 10s)) << c.what;
    }
  }
}

}  // namespace
}  // namespace zvk

// The supervisor mode of the real executable, without a display: a stand-in client arms it as the
// client does and is then killed, ends cleanly, restarts or hands off; a stand-in relaunch target
// records the arguments and the variables it was started with. This test process is the subreaper of
// everything it starts, so the supervisors and the relaunched targets come back to it to be reaped.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "process_end.h"
#include "recovery/recovery.h"
#include "support/fd.h"
#include "support/files.h"
#include "support/process.h"
#include "test_dir.h"

namespace zvk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using zvk::test::ScopedEnv;
using zvk::test::TestDir;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  return lines;
}

// The events of the log, without their timestamps (checked to be present).
std::vector<std::string> log_events(const fs::path& log) {
  std::vector<std::string> events;
  for (const auto& line : lines_of(read_file(log).value_or(""))) {
    EXPECT_THAT(line, MatchesRegex("timestamp=[0-9]+ event=.*")) << line;
    events.push_back(line.substr(line.find(' ') + 1));
  }
  return events;
}

// The children this process adopted (as subreaper) or started.
std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  const std::string me = std::to_string(::getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(e.path() / "stat").value_or("");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me) children.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return children;
}

// Waits at most `limit` for the child `pid` (started or adopted) to end; its status, or none.
std::optional<ExitStatus> wait_child(pid_t pid, std::chrono::milliseconds limit) {
  Fd pidfd = open_pidfd(pid);
  if (pidfd) {
    pollfd p{pidfd.get(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(limit.count()));
  }
  int status = 0;
  pid_t r = ::waitpid(pid, &status, WNOHANG);
  if (r != pid) return std::nullopt;
  if (WIFSIGNALED(status)) return ExitStatus{ExitStatus::Kind::Signaled, WTERMSIG(status)};
  return ExitStatus{ExitStatus::Kind::Exited, WEXITSTATUS(status)};
}

bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Reads one line from the stand-in's output, waiting at most `limit`.
std::string read_line(Fd& out, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return line + "<timed out>";
    pollfd p{out.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    ssize_t n = ::read(out.get(), &c, 1);
    if (n <= 0) return line + "<end>";
    if (c == '\n') return line;
    line += c;
  }
}

class SupervisorProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

  void SetUp() override {
    folder_ = dir_ / "crash-recovery";
    fs::create_directories(folder_);
    target_ = dir_ / "target.sh";
    // Records its arguments and the recovery variables (every occurrence), as a whole file per attempt.
    std::ofstream(target_)
        << "#!/bin/sh\n"
           "out='"
        << dir_.path().string()
        << "'/relaunch-$ZVK_DESKTOP_CRASH_RECOVERY_ATTEMPT\n"
           "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; env | grep '^ZVK_DESKTOP_' | sort; } "
           "> \"$out.part\"\n"
           "mv \"$out.part\" \"$out\"\n";
    fs::permissions(target_, fs::perms::owner_all);
  }

  void TearDown() override {
    // Nothing this test started may outlive it.
    for (int round = 0; round < 50; ++round) {
      auto children = own_children();
      if (children.empty()) break;
      for (pid_t pid : children) {
        if (!wait_child(pid, round < 20 ? 100ms : 0ms)) {
          if (round >= 20) ::kill(pid, SIGKILL);
        }
      }
    }
    EXPECT_TRUE(own_children().empty());
  }

  struct StandIn {
    Child process;
    pid_t supervisor = 0;
  };

  // A stand-in client that armed a supervisor; ASSERTs inside report through the test.
  StandIn start_client(std::vector<std::string> client_args = {}) {
    SpawnOptions options;
    options.argv = {ZVK_STAND_IN_CLIENT, "arm", folder_.string(), ZVK_SUPERVISOR_EXECUTABLE,
                    target_.string()};
    options.argv.insert(options.argv.end(), client_args.begin(), client_args.end());
    options.stdin_mode = Stdio::Pipe;
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Inherit;
    auto child = spawn(options);
    EXPECT_TRUE(child.ok());
    StandIn standin{std::move(child).value(), 0};
    const std::string armed = read_line(standin.process.stdout_pipe(), 10s);
    EXPECT_THAT(armed, MatchesRegex("armed [0-9]+"));
    if (armed.starts_with("armed ")) standin.supervisor = std::stoi(armed.substr(6));
    return standin;
  }

  void tell(StandIn& client, const std::string& line) {
    ASSERT_TRUE(write_all(client.process.stdin_pipe().get(), line + "\n").ok());
  }

  // Kills the stand-in client as a crash would and gives the supervisor's exit status.
  std::optional<ExitStatus> crash(StandIn& client, std::chrono::milliseconds limit) {
    EXPECT_TRUE(client.process.kill().ok());
    EXPECT_TRUE(client.process.wait().ok());
    return wait_child(client.supervisor, limit);
  }

  std::vector<std::string> relaunch_record(int attempt) {
    const fs::path record = dir_ / ("relaunch-" + std::to_string(attempt));
    EXPECT_TRUE(wait_for_file(record, 10s)) << record;
    return lines_of(read_file(record).value_or(""));
  }

  fs::path intent_path(pid_t client) const {
    return folder_ / intent_file_name(static_cast<std::uint32_t>(client), 0xff);
  }

  TestDir dir_;
  fs::path folder_, target_;
};

// The resident memory of a process in KiB (VmRSS of its status), or none.
[[maybe_unused]] std::optional<long> resident_kib(pid_t pid) {
  for (const auto& line : lines_of(read_file("/proc/" + std::to_string(pid) + "/status").value_or(""))) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

TEST_F(SupervisorProcess, AWatchingSupervisorMapsNoGuiLibraryAndHoldsLittleMemory) {
  // It runs beside every client for the client's whole life.
  StandIn client = start_client();
  ASSERT_GT(client.supervisor, 0);
  const std::string maps = read_file("/proc/" + std::to_string(client.supervisor) + "/maps").value_or("");
  ASSERT_FALSE(maps.empty());
  for (const auto& line : lines_of(maps)) {
    for (const char* gui : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libglib", "libgobject",
                            "libgio", "libsoup", "libayatana", "zvk-quorvel-client"}) {
      EXPECT_EQ(line.find(gui), std::string::npos) << line;
    }
  }
#if defined(ZVK_SUPERVISOR_IS_CLIENT) && !defined(__SANITIZE_ADDRESS__)
  // Generous: the whole client executable held about 49 MiB here. (The stand-in and a sanitizer build
  // are not the client executable's size.)
  const auto rss = resident_kib(client.supervisor);
  ASSERT_TRUE(rss);
  EXPECT_LT(*rss, 16 * 1024) << "KiB resident";
#endif
  tell(client, "clean_exit");
  EXPECT_EQ(read_line(client.process.stdout_pipe(), 5s), "written");
  tell(client, "exit");
  EXPECT_TRUE(client.process.wait().ok());
  EXPECT_TRUE(wait_child(client.supervisor, 10s));
}

TEST_F(SupervisorProcess, AKilledClientIsRelaunchedThreeTimesThenTheLoopIsSuppressed) {
  // Inherited values are replaced, never doubled.
  ScopedEnv recovered("ZVK_DESKTOP_RECOVERED_FROM_CRASH", "0");
  ScopedEnv attempt_env("ZVK_DESKTOP_CRASH_RECOVERY_ATTEMPT", "7");
  std::vector<std::string> want_log;
  std::vector<std::uint64_t> times_before;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    StandIn client = start_client({"--start-minimized", "--own-flag", "--autostart"});
    const pid_t client_pid = client.process.pid();
    auto status = crash(client, 15s);
    ASSERT_TRUE(status) << "attempt " << attempt;
    EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Exited, 0}));
    EXPECT_THAT(relaunch_record(attempt),
                ElementsAre("arg=--start-minimized", "arg=--autostart",
                            "ZVK_DESKTOP_CRASH_RECOVERY_ATTEMPT=" + std::to_string(attempt),
                            "ZVK_DESKTOP_RECOVERED_FROM_CRASH=1"));
    EXPECT_FALSE(fs::exists(intent_path(client_pid))) << "the supervisor removes the intent it acted on";
    const std::string delay = std::to_string(1000 << (attempt - 1));
    want_log.push_back("event=supervisor_started parent_pid=" + std::to_string(client_pid));
    want_log.push_back("event=crash_detected recovery_attempt=" + std::to_string(attempt) +
                       " delay_ms=" + delay);
    want_log.push_back("event=relaunch_started recovery_attempt=" + std::to_string(attempt));
    EXPECT_EQ(log_events(folder_ / "crash-recovery.log"), want_log);
  }
  auto history = read_file(folder_ / "restart-history.json").value_or("");
  EXPECT_THAT(history, MatchesRegex(R"(\{"restart_timestamps":\[[0-9]+,[0-9]+,[0-9]+\]\})"));

  StandIn fourth = start_client();
  const pid_t fourth_pid = fourth.process.pid();
  auto status = crash(fourth, 10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Exited, 0})) << "a suppressed relaunch is a success";
  want_log.push_back("event=supervisor_started parent_pid=" + std::to_string(fourth_pid));
  want_log.push_back("event=crash_loop_suppressed max_restarts=3 window_seconds=600");
  EXPECT_EQ(log_events(folder_ / "crash-recovery.log"), want_log);
  EXPECT_EQ(read_file(folder_ / "restart-history.json").value_or(""), history);
  EXPECT_FALSE(fs::exists(dir_ / "relaunch-4"));
}

// What is planted in the folder cannot hold the supervisor: a FIFO at the history is an empty history
// (and is replaced by the saved one), a link at the log is never written through.
TEST_F(SupervisorProcess, AFifoAtTheHistoryAndALinkAtTheLogStillRelaunch) {
  const fs::path history = folder_ / "restart-history.json";
  ASSERT_EQ(::mkfifo(history.c_str(), 0600), 0);
  const fs::path elsewhere = dir_ / "elsewhere.txt";
  std::ofstream(elsewhere) << "kept\n";
  fs::create_symlink(elsewhere, folder_ / "crash-recovery.log");

  StandIn client = start_client();
  auto status = crash(client, 15s);
  if (!status) {
    // Let a supervisor that waits on the FIFO go, so that the test ends.
    Fd writer(::open(history.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  }
  ASSERT_TRUE(status) << "the supervisor did not end after the crash";
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Exited, 0}));
  EXPECT_FALSE(relaunch_record(1).empty());
  EXPECT_THAT(read_file(history).value_or(""), MatchesRegex(R"(\{"restart_timestamps":\[[0-9]+\]\})"));
  EXPECT_EQ(read_file(elsewhere).value_or(""), "kept\n");
  EXPECT_TRUE(fs::is_symlink(folder_ / "crash-recovery.log"));
}

TEST_F(SupervisorProcess, TheEndIntentsEndTheSupervisorWithoutARelaunch) {
  struct Case {
    const char* intent;
    const char* event;
    bool history_stays;
  };
  const Case cases[] = {{"clean_exit", "event=clean_exit", false},
                        {"restart", "event=intentional_restart", false},
                        {"update_handoff", "event=supervisor_update_handoff", true}};
  for (const auto& c : cases) {
    fs::remove(folder_ / "crash-recovery.log");
    std::ofstream(folder_ / "restart-history.json") << R"({"restart_timestamps":[1]})";
    StandIn client = start_client();
    const pid_t client_pid = client.process.pid();
    tell(client, c.intent);
    EXPECT_EQ(read_line(client.process.stdout_pipe(), 5s), "written");
    tell(client, "exit");
    EXPECT_EQ(client.process.wait().value_or({}), (ExitStatus{ExitStatus::Kind::Exited, 0}));
    auto status = wait_child(client.supervisor, 5s);
    ASSERT_TRUE(status) << c.intent;
    EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Exited, 0})) << c.intent;
    EXPECT_THAT(log_events(folder_ / "crash-recovery.log"),
                ElementsAre("event=supervisor_started parent_pid=" + std::to_string(client_pid), c.event))
        << c.intent;
    EXPECT_EQ(fs::exists(folder_ / "restart-history.json"), c.history_stays) << c.intent;
    EXPECT_FALSE(fs::exists(intent_path(client_pid))) << c.intent;
  }
  EXPECT_FALSE(fs::exists(dir_ / "relaunch-1"));
}

TEST_F(SupervisorProcess, AHandoffEndsTheSupervisorWhileTheClientRuns) {
  std::ofstream(folder_ / "restart-history.json") << R"({"restart_timestamps":[1]})";
  StandIn client = start_client();
  tell(client, "handoff");
  EXPECT_EQ(read_line(client.process.stdout_pipe(), 10s), "handed-off");
  // Seen by the supervisor, not ended by the client's kill after its limit: only a supervisor that saw
  // the hand-off removes the intent file (and logs the hand-off, below).
  for (const auto& e : fs::directory_iterator(folder_)) {
    EXPECT_FALSE(e.path().filename().string().starts_with("intent-"))
        << e.path() << ": the supervisor was killed before it saw the hand-off";
  }
  EXPECT_FALSE(fs::exists(folder_ / "restart-history.json")) << "the client's hand-off removes the history";
  EXPECT_THAT(log_events(folder_ / "crash-recovery.log"),
              ElementsAre("event=supervisor_started parent_pid=" + std::to_string(client.process.pid()),
                          "event=supervisor_update_handoff"));
  tell(client, "exit");
  EXPECT_TRUE(client.process.wait().ok());
}

TEST_F(SupervisorProcess, ARestartEndsTheSupervisorAlthoughTheProcessLivesOnInItsNewProgram) {
  // The shell restarts the client by exec in the same process: its pid never ends.
  std::ofstream(folder_ / "restart-history.json") << R"({"restart_timestamps":[1]})";
  StandIn client = start_client();
  tell(client, "restart");
  EXPECT_EQ(read_line(client.process.stdout_pipe(), 5s), "written");
  // Still the stand-in's child, so only its end is seen here (its status is the stand-in's to take).
  EXPECT_TRUE(testing::wait_pid_gone(client.supervisor, 5s));
  EXPECT_THAT(log_events(folder_ / "crash-recovery.log"),
              ElementsAre("event=supervisor_started parent_pid=" + std::to_string(client.process.pid()),
                          "event=intentional_restart"));
  EXPECT_FALSE(fs::exists(folder_ / "restart-history.json"));
  tell(client, "exit");
  EXPECT_TRUE(client.process.wait().ok());
}

TEST_F(SupervisorProcess, AnUnreadableIntentFailsTheRunWithALogLine) {
  StandIn client = start_client();
  const fs::path intent = intent_path(client.process.pid());
  std::ofstream(intent) << "Armed\n";
  auto status = crash(client, 5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Exited, 1}));
  auto events = log_events(folder_ / "crash-recovery.log");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], "event=supervisor_failed error=Unable to read desktop crash recovery intent '" +
                           intent.string() + "': Recovery intent is invalid");
  EXPECT_TRUE(fs::exists(intent)) << "the intent stays";
  EXPECT_FALSE(fs::exists(dir_ / "relaunch-1"));
}

TEST_F(SupervisorProcess, AClientThatIsGoneBeforeTheSupervisorWatchesIsACrashAllTheSame) {
  // Named client pid 1, which is not the supervisor's parent (this test is): its client has ended.
  const fs::path intent = folder_ / "intent-1-0000000000000001.state";
  std::ofstream(intent) << "armed\n";
  SpawnOptions options;
  options.argv = {ZVK_SUPERVISOR_EXECUTABLE,
                  "--zvk-crash-supervisor",
                  "1",
                  intent.string(),
                  (folder_ / "restart-history.json").string(),
                  (folder_ / "crash-recovery.log").string(),
                  (folder_ / "ready-1-0000000000000001.state").string(),
                  target_.string(),
                  "--"};
  auto child = spawn(options);
  ASSERT_TRUE(child.ok());
  auto status = child->wait_for(10s);
  ASSERT_TRUE(status.ok() && status->has_value());
  EXPECT_EQ(**status, (ExitStatus{ExitStatus::Kind::Exited, 0}));
  EXPECT_THAT(relaunch_record(1),
              ElementsAre("ZVK_DESKTOP_CRASH_RECOVERY_ATTEMPT=1", "ZVK_DESKTOP_RECOVERED_FROM_CRASH=1"));
  EXPECT_THAT(log_events(folder_ / "crash-recovery.log"),
              ElementsAre("event=supervisor_started parent_pid=1",
                          "event=crash_detected recovery_attempt=1 delay_ms=1000",
                          "event=relaunch_started recovery_attempt=1"));
}

TEST_F(SupervisorProcess, BadArgumentsAreReportedOnStandardErrorOnly) {
  SpawnOptions options;
  options.argv = {ZVK_SUPERVISOR_EXECUTABLE,
                  "--zvk-crash-supervisor",
                  "1",
                  "a",
                  "b",
                  (folder_ / "crash-recovery.log").string(),
                  "c",
                  "d"};
  options.stderr_mode = Stdio::Pipe;
  auto child = spawn(options);
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(read_all(child->stderr_pipe().get()).value_or(""),
            "ZVK Quorvel crash supervisor failed: Desktop crash supervisor arguments are incomplete\n");
  EXPECT_EQ(child->wait().value_or({}), (ExitStatus{ExitStatus::Kind::Exited, 1}));
  EXPECT_FALSE(fs::exists(folder_ / "crash-recovery.log"));
}

}  // namespace
}  // namespace zvk

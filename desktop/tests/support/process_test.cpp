/*
 * Tests spawn, spawn_detached, the Child handle and ignore_sigpipe by starting real programs and
 * checking what they print or how they end. Most tests go through output_of, which pipes stdout,
 * feeds optional input, drains the output and reaps the child within ten seconds. Descriptor tests
 * list /proc/<shell pid>/fd from inside the child, so the listing is the shell's table and not
 * that of ls. Session and parent checks parse /proc/self/stat through fields_of_proc_stat. Tests
 * that no longer hold a process see its output through a FIFO it writes to.
 */
#include "support/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "test_dir.h"

namespace zvk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using zvk::test::ScopedEnv;
using zvk::test::TestDir;

// Runs to the end with stdout (and optionally stdin) on pipes; gives stdout.
std::string output_of(SpawnOptions options, const std::string& input = "") {
  // stdout is always piped so there is something to drain; stdin is piped only when there is
  // input, otherwise it keeps spawn's default, which StreamsArePipesNullOrInherited expects to be
  // the null device for cat.
  options.stdout_mode = Stdio::Pipe;
  if (!input.empty()) options.stdin_mode = Stdio::Pipe;
  auto child = spawn(options);
  // The error sentence is attached only when spawn failed, since error() is asked for only in that
  // branch.
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().sentence());
  if (!child.ok()) return "";
  if (!input.empty()) {
    EXPECT_TRUE(write_all(child->stdin_pipe().get(), input).ok());
    // Closing our write end is what lets a reader such as cat see end of input and exit; without
    // it read_all below would wait for more input.
    child->stdin_pipe().reset();
  }
  // stdout is drained before waiting, so a child that fills the pipe cannot stay blocked on it
  // while we wait for it to end.
  std::string out = read_all(child->stdout_pipe().get()).value_or("<read failed>");
  auto status = child->wait_for(10s);
  // wait_for gives ok with no value when the ten seconds pass; either kind of failure is reported
  // against the last argument, which names the script or program.
  EXPECT_TRUE(status.ok() && status->has_value()) << options.argv.back();
  return out;
}

// Reads a FIFO that a process writes to once, waiting at most `limit`.
std::string read_fifo(const fs::path& fifo, std::chrono::milliseconds limit) {
  // Opening a FIFO for reading with O_NONBLOCK returns at once even before any writer opens it, so
  // the deadline below bounds the whole wait.
  Fd fd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return "<open failed>";
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The time left is recomputed on each pass so repeated polls never run past `limit`; with a 10
    // s limit and 3 s already spent, the next poll gets at most 7000 ms.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out + "<timed out>";
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // Bytes are appended as they arrive, since the writer's text may come in more than one read.
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    if (n == 0 || (p.revents & POLLHUP)) {
      if (n == 0) return out;
    }
  }
}

std::vector<std::string> fields_of_proc_stat(const std::string& stat) {
  // "pid (comm) state ppid pgrp session ..." — comm may hold blanks, so split after the last ')'.
  std::vector<std::string> fields;
  // rfind finds the ')' that closes comm and +2 skips it and the blank after it; for "123 (a b) S
  // 1 123 123 ..." the fields are S, 1, 123, 123, so index 1 is the parent and index 3 the
  // session.
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  for (std::string f; in >> f;)
    fields.push_back(f);
  return fields;
}

TEST(Spawn, PassesArgumentsVerbatimWithoutAShell) {
  SpawnOptions o;
  // With -c the word after the script ("sh") becomes $0 and the rest become $@, each printed with
  // a trailing '|'; the empty argument shows as "||", and $HOME, * and the quotes come back
  // untouched.
  o.argv = {"/bin/sh", "-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", "*", "", "'q'"};
  EXPECT_EQ(output_of(o), "a b|$HOME|*||'q'|");
}

TEST(Spawn, FindsBareNamesOnPath) {
  SpawnOptions o;
  o.argv = {"sh", "-c", "echo found"};
  EXPECT_EQ(output_of(o), "found\n");

  // A PATH among the additions is the one searched.
  TestDir tmp;
  ASSERT_TRUE(replace_file_atomically(tmp / "zvk-probe", "#!/bin/sh\necho probe \"$1\"\n").ok());
  ::chmod((tmp / "zvk-probe").c_str(), 0755);
  o.argv = {"zvk-probe", "x"};
  // The first PATH entry does not exist, so finding the probe shows that the search goes on to
  // later entries of the PATH given here.
  o.env = {{"PATH", "/nonexistent:" + tmp.path().string()}};
  EXPECT_EQ(output_of(o), "probe x\n");
}

TEST(Spawn, ExecFailureIsAnErrorOfSpawn) {
  TestDir tmp;
  ASSERT_TRUE(replace_file_atomically(tmp / "not-executable", "#!/bin/sh\n").ok());
  ::chmod((tmp / "not-executable").c_str(), 0644);
  struct Case {
    std::vector<std::string> argv;
    std::optional<fs::path> working_dir;
    std::string want;
  };
  // Each case pairs a way of failing with the exact sentence: a missing path, a bare name not on
  // PATH, a file without execute permission, a directory, a missing working folder (no such file,
  // although /bin/true exists) and an empty argv.
  const Case cases[] = {
      {{"/nonexistent/program"},
       std::nullopt,
       "Unable to start /nonexistent/program: no such file or directory"},
      {{"zvk-no-such-program"},
       std::nullopt,
       "Unable to start zvk-no-such-program: no such file or directory"},
      {{(tmp / "not-executable").string()},
       std::nullopt,
       "Unable to start " + (tmp / "not-executable").string() + ": permission denied"},
      {{tmp.path().string()}, std::nullopt, "Unable to start " + tmp.path().string() + ": permission denied"},
      {{"/bin/true"}, tmp / "missing", "Unable to start /bin/true: no such file or directory"},
      {{}, std::nullopt, "Unable to start a process: no program given"},
  };
  for (const auto& c : cases) {
    SpawnOptions o;
    o.argv = c.argv;
    o.working_dir = c.working_dir;
    auto child = spawn(o);
    // The failure must come back from spawn itself, not as the exit status of a child that could
    // not start its program.
    ASSERT_FALSE(child.ok()) << c.want;
    EXPECT_EQ(child.error().sentence(), c.want);
  }
}

TEST(Spawn, EnvironmentAdditionsReplaceVariablesOfTheSameName) {
  // ScopedEnv sets these in this process for the test's duration, so the child inherits them
  // unless an addition replaces one.
  ScopedEnv old("ZVK_TEST_REPLACED", "old");
  ScopedEnv kept("ZVK_TEST_KEPT", "kept");
  SpawnOptions o;
  o.argv = {"/usr/bin/env"};
  o.env = {{"ZVK_TEST_REPLACED", "new"}, {"ZVK_TEST_ADDED", "a=b"}};
  std::string out = output_of(o);
  // A multiset, so a variable present twice in the child's environment would show up twice instead
  // of passing as one.
  std::multiset<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    // rfind with start position 0 can only match at the beginning, making this a prefix test that
    // keeps only the test's own variables.
    if (l.rfind("ZVK_TEST_", 0) == 0) lines.insert(l);
  }
  EXPECT_EQ(lines, (std::multiset<std::string>{"ZVK_TEST_ADDED=a=b", "ZVK_TEST_KEPT=kept",
                                               "ZVK_TEST_REPLACED=new"}));

  // A name containing '=' cannot form a NAME=value entry, and spawn refuses it instead of starting
  // the child.
  o.env = {{"BAD=NAME", "x"}};
  EXPECT_FALSE(spawn(o).ok());
}

TEST(Spawn, RunsInTheWorkingFolder) {
  TestDir tmp;
  SpawnOptions o;
  o.argv = {"/bin/pwd", "-P"};
  o.working_dir = tmp.path();
  // pwd -P prints the path with symlinks resolved, so the expected value is canonicalised the same
  // way in case the temporary folder sits under a symlink.
  EXPECT_EQ(output_of(o), fs::canonical(tmp.path()).string() + "\n");
}

TEST(Spawn, StreamsArePipesNullOrInherited) {
  SpawnOptions cat;
  cat.argv = {"/bin/cat"};
  EXPECT_EQ(output_of(cat, "through the pipe\n"), "through the pipe\n");

  // Input on the null device: cat sees the end at once.
  EXPECT_EQ(output_of(cat), "");

  // Output on the null device is writable; errors go to their own pipe.
  SpawnOptions o;
  // The shell's stdout goes to the null device and echo's status goes to stderr; "status 0" shows
  // the write succeeded.
  o.argv = {"/bin/sh", "-c", "echo lost; echo \"status $?\" >&2"};
  o.stdout_mode = Stdio::Null;
  o.stderr_mode = Stdio::Pipe;
  auto child = spawn(o);
  ASSERT_TRUE(child.ok());
  EXPECT_FALSE(child->stdout_pipe().valid());
  EXPECT_FALSE(child->stdin_pipe().valid());
  EXPECT_EQ(read_all(child->stderr_pipe().get()).value_or(""), "status 0\n");
  // value_or with an Exited -1 that the script cannot produce makes a wait error fail the
  // comparison.
  EXPECT_EQ(child->wait().value_or({ExitStatus::Kind::Exited, -1}),
            (ExitStatus{ExitStatus::Kind::Exited, 0}));
}

TEST(Spawn, ChildGetsNoDescriptorOfOurs) {
  // Descriptors that this process already holds without close-on-exec (from whoever started the test)
  // are not ours to judge; every one that spawn made must stay behind.
  std::set<std::string> allowed = {"0", "1", "2"};
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename().string());
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) allowed.insert(e.path().filename().string());
  }
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "ls /proc/$$/fd"};
  // Piping stdin and stderr besides stdout has spawn make three pipes, whose ends on our side must
  // all stay out of the child.
  o.stdin_mode = Stdio::Pipe;
  o.stderr_mode = Stdio::Pipe;
  std::string out = output_of(o);
  std::istringstream in(out);
  for (std::string fd; in >> fd;)
    EXPECT_TRUE(allowed.count(fd)) << "descriptor " << fd << " leaked";
}

TEST(Spawn, DescriptorsWithoutCloseOnExecStayBehindToo) {
  // A library may open a descriptor without close-on-exec; every child, a detached one included,
  // starts with 0-2 only all the same.
  Fd leaked(::open("/dev/null", O_RDONLY));
  // F_DUPFD takes the lowest free number at or above 200 and, unlike F_DUPFD_CLOEXEC, leaves
  // close-on-exec clear, as the next assertion checks.
  Fd high(::fcntl(leaked.get(), F_DUPFD, 200));
  ASSERT_TRUE(leaked && high);
  ASSERT_EQ(::fcntl(high.get(), F_GETFD) & FD_CLOEXEC, 0);
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "ls /proc/$$/fd"};
  o.stdin_mode = Stdio::Pipe;
  std::string out = output_of(o);
  std::istringstream in(out);
  std::set<std::string> seen;
  for (std::string fd; in >> fd;)
    seen.insert(fd);
  EXPECT_EQ(seen.count(std::to_string(leaked.get())), 0u) << out;
  EXPECT_EQ(seen.count(std::to_string(high.get())), 0u) << out;

  TestDir dir;
  const fs::path listing = dir / "fds";
  SpawnOptions detached;
  // The listing goes to a .part file and is then renamed, so the file appears only when complete
  // and the wait below never reads half of it.
  detached.argv = {"/bin/sh", "-c",
                   "ls /proc/$$/fd > '" + listing.string() + ".part' && mv '" + listing.string() +
                       ".part' '" + listing.string() + "'"};
  ASSERT_TRUE(spawn_detached(detached).ok());
  // A detached child cannot be waited for, so the file is polled for: at most 500 checks 10 ms
  // apart, about five seconds.
  for (int i = 0; i < 500 && !fs::exists(listing); ++i)
    std::this_thread::sleep_for(10ms);
  std::string detached_out = read_file(listing).value_or("<missing>");
  std::istringstream detached_in(detached_out);
  std::set<std::string> detached_seen;
  for (std::string fd; detached_in >> fd;)
    detached_seen.insert(fd);
  EXPECT_EQ(detached_seen.count(std::to_string(high.get())), 0u) << detached_out;
}

TEST(Spawn, PassedDescriptorsBecomeThreeFourAndOnInTheirOrder) {
  // Whatever numbers they have here, the lowest (3) included: moving one into place never overwrites
  // another still to be moved, nor the exec report.
  struct Case {
    const char* what;
    bool low;  // the first pipe's ends are moved down to 3 and 4 first, where the second must go
  };
  for (const Case c : {Case{"high numbers", false}, Case{"the numbers they are to take", true}}) {
    SCOPED_TRACE(c.what);
    // Every end far from 3 and 4 first.
    auto pipe_high = [](Fd& read, Fd& write) {
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      // Copies at 100 or above with close-on-exec keep every end away from 3 and 4 and out of any
      // child that is not given them; the originals from pipe2 are closed next.
      read = Fd(::fcntl(fds[0], F_DUPFD_CLOEXEC, 100));
      write = Fd(::fcntl(fds[1], F_DUPFD_CLOEXEC, 100));
      ::close(fds[0]);
      ::close(fds[1]);
    };
    Fd in_read, in_write, out_read, out_write;
    pipe_high(in_read, in_write);
    pipe_high(out_read, out_write);
    // What this process holds at 3 and 4 (whoever started the test may have put something there) goes
    // aside meanwhile, and back at the end.
    struct Aside {
      // Records the descriptor's flags and a copy at 100 or above, so the slot can be reused and
      // later restored by dup3 with its original close-on-exec setting.
      explicit Aside(int fd)
          : fd(fd), flags(::fcntl(fd, F_GETFD)), saved(::fcntl(fd, F_DUPFD_CLOEXEC, 100)) {}
      ~Aside() {
        if (saved) (void)::dup3(saved.get(), fd, (flags & FD_CLOEXEC) ? O_CLOEXEC : 0);
      }
      int fd, flags;
      Fd saved;
    };
    std::optional<Aside> aside3, aside4;
    if (c.low) {
      // The input's reading end at 4 and the output's writing end at 3: the child wants them swapped.
      aside3.emplace(3);
      aside4.emplace(4);
      // dup3 replaces what was at 4 and 3, already saved aside, and sets close-on-exec, so only
      // spawn's passing can bring them into the child.
      ASSERT_EQ(::dup3(in_read.get(), 4, O_CLOEXEC), 4);
      ASSERT_EQ(::dup3(out_write.get(), 3, O_CLOEXEC), 3);
      in_read = Fd(4);
      out_write = Fd(3);
    }
    SpawnOptions o;
    o.argv = {
        "/bin/sh", "-c",
        "read line <&3; echo \"got $line\" >&4; [ -e /proc/$$/fd/5 ] && echo \"5 is open\" >&4; exit 0"};
    o.passed_fds = {in_read.get(), out_write.get()};
    auto child = spawn(o);
    ASSERT_TRUE(child.ok()) << child.error().sentence();
    in_read.reset();
    // Closing our copy of the output's write end leaves the child holding the only one, so
    // read_all sees end of file when the child exits.
    out_write.reset();
    ASSERT_TRUE(write_all(in_write.get(), "hello\n").ok());
    std::string out = read_all(out_read.get()).value_or("<read failed>");
    ASSERT_TRUE(child->wait().ok());
    EXPECT_EQ(out, "got hello\n") << "the passed descriptors, and nothing beyond them";
  }
}

TEST(Spawn, NewSessionIsOptional) {
  for (bool new_session : {true, false}) {
    SpawnOptions o;
    o.argv = {"/bin/cat", "/proc/self/stat"};
    o.new_session = new_session;
    o.stdout_mode = Stdio::Pipe;
    auto child = spawn(o);
    ASSERT_TRUE(child.ok());
    auto fields = fields_of_proc_stat(read_all(child->stdout_pipe().get()).value_or(""));
    ASSERT_GE(fields.size(), 4u);
    const std::string session = fields[3];
    if (new_session) {
      // A new session makes the child its leader, so the session id equals its pid; otherwise it
      // keeps ours, which getsid(0) returns.
      EXPECT_EQ(session, std::to_string(child->pid()));
    } else {
      EXPECT_EQ(session, std::to_string(::getsid(0)));
    }
    ASSERT_TRUE(child->wait().ok());
  }
}

TEST(ExitStatus, TellsCodesFromSignals) {
  struct Case {
    const char* script;
    ExitStatus want;
  };
  // kill $$ makes the shell signal itself, so the status is Signaled with the signal number
  // instead of an exit code.
  const Case cases[] = {
      {"exit 0", {ExitStatus::Kind::Exited, 0}},           {"exit 7", {ExitStatus::Kind::Exited, 7}},
      {"exit 255", {ExitStatus::Kind::Exited, 255}},       {"kill -KILL $$", {ExitStatus::Kind::Signaled, 9}},
      {"kill -TERM $$", {ExitStatus::Kind::Signaled, 15}},
  };
  for (const auto& c : cases) {
    SpawnOptions o;
    o.argv = {"/bin/sh", "-c", c.script};
    auto child = spawn(o);
    ASSERT_TRUE(child.ok()) << c.script;
    auto status = child->wait_for(10s);
    ASSERT_TRUE(status.ok() && status->has_value()) << c.script;
    EXPECT_EQ(**status, c.want) << c.script;
    EXPECT_EQ((*status)->success(), std::string(c.script) == "exit 0") << c.script;
  }
}

TEST(Child, WaitTimesOutThenKillEndsIt) {
  SpawnOptions o;
  o.argv = {"/bin/sleep", "600"};
  auto child = spawn(o);
  ASSERT_TRUE(child.ok());
  // try_wait does not block: it is ok with no value while sleep 600 still runs.
  auto polled = child->try_wait();
  ASSERT_TRUE(polled.ok());
  EXPECT_FALSE(polled->has_value());

  const auto start = std::chrono::steady_clock::now();
  auto waited = child->wait_for(50ms);
  ASSERT_TRUE(waited.ok());
  EXPECT_FALSE(waited->has_value());
  // wait_for(50ms) must spend its whole bound before giving up with no status.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  ASSERT_TRUE(child->kill().ok());
  auto ended = child->wait_for(60s);
  ASSERT_TRUE(ended.ok() && ended->has_value());
  EXPECT_EQ(**ended, (ExitStatus{ExitStatus::Kind::Signaled, SIGKILL}));
  // The 300 s bound only shows that the kill ended the wait long before the 600 s sleep would
  // have.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300s);  // not the whole sleep

  // Once ended, the status stays and killing again is harmless.
  EXPECT_TRUE(child->kill().ok());
  // Later calls return the status already recorded instead of failing on a process that is already
  // reaped.
  EXPECT_EQ(child->try_wait().value_or(std::nullopt), **ended);
  EXPECT_EQ(child->wait().value_or({}), **ended);
}

TEST(Child, DroppingItLeavesTheProcessRunning) {
  TestDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  {
    SpawnOptions o;
    // The FIFO path comes in as $0; the shell's open of it for writing blocks until read_fifo
    // opens the reading end.
    o.argv = {"/bin/sh", "-c", "cat > \"$0\"", (tmp / "fifo").string()};
    o.stdin_mode = Stdio::Pipe;
    auto child = spawn(o);
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(write_all(child->stdin_pipe().get(), "still alive\n").ok());
  }  // dropped: its input closes, so cat copies what it got and ends
  // read_fifo returns on end of file, which comes only once cat has written the line and exited,
  // so the text shows the dropped child kept running.
  EXPECT_EQ(read_fifo(tmp / "fifo", 10s), "still alive\n");
}

TEST(Child, KilledWhenItsParentDies) {
  // A helper process becomes the subreaper of what it starts, spawns the child through an intermediate
  // that then exits, and reports how the orphaned child ended.
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    ::alarm(10);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // pid_pipe carries the grandchild's pid out of the middle process, which exits right after
    // spawning.
    int pid_pipe[2];
    if (::pipe(pid_pipe) != 0) ::_exit(2);
    pid_t middle = ::fork();
    if (middle == 0) {
      SpawnOptions o;
      o.argv = {"/bin/sleep", "5"};
      // The middle process is the parent spawn sees, so its exit just below is what must end the
      // sleep.
      o.kill_with_parent = true;
      auto child = spawn(o);
      pid_t pid = child.ok() ? child->pid() : -1;
      ssize_t ignored = ::write(pid_pipe[1], &pid, sizeof pid);
      (void)ignored;
      ::_exit(0);
    }
    pid_t grandchild = -1;
    if (::read(pid_pipe[0], &grandchild, sizeof grandchild) != sizeof grandchild || grandchild <= 0)
      ::_exit(3);
    ::waitpid(middle, nullptr, 0);
    int status = 0;
    // The subreaper flag set above makes the orphaned grandchild the helper's child, so waitpid
    // can reap it and learn how it ended.
    if (::waitpid(grandchild, &status, 0) != grandchild) ::_exit(4);
    // 0 stands for a normal exit; left alone, sleep 5 exits 0 after five seconds, so only the kill
    // gives SIGKILL here.
    int signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    ssize_t ignored = ::write(report[1], &signal_number, sizeof signal_number);
    (void)ignored;
    ::_exit(0);
  }
  ::close(report[1]);
  int signal_number = -1;
  // Our copy of the write end is closed, so a helper that dies without reporting gives a short
  // read and fails here instead of hanging.
  ASSERT_EQ(::read(report[0], &signal_number, sizeof signal_number),
            static_cast<ssize_t>(sizeof signal_number));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  EXPECT_EQ(signal_number, SIGKILL);
}

TEST(SpawnDetached, RunsOnInItsOwnSessionAndReportsExecFailure) {
  TestDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  SpawnOptions o;
  // cat reads its own /proc/self/stat into the FIFO, and its parent and session are then compared
  // with ours.
  o.argv = {"/bin/sh", "-c", "cat /proc/self/stat > \"$0\"", (tmp / "fifo").string()};
  ASSERT_TRUE(spawn_detached(o).ok());
  auto fields = fields_of_proc_stat(read_fifo(tmp / "fifo", 10s));
  ASSERT_GE(fields.size(), 4u);
  EXPECT_NE(fields[1], std::to_string(::getpid()));   // parent: not us
  EXPECT_NE(fields[3], std::to_string(::getsid(0)));  // session: not ours

  SpawnOptions missing;
  missing.argv = {"/nonexistent/program"};
  // Even detached, a program that cannot start is reported by spawn_detached with the same
  // sentence spawn gives.
  Status failed = spawn_detached(missing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().sentence(), "Unable to start /nonexistent/program: no such file or directory");

  SpawnOptions piped;
  piped.argv = {"/bin/true"};
  piped.stdout_mode = Stdio::Pipe;
  // spawn_detached returns only a Status, with nothing to hold a pipe end, and refuses a Pipe
  // stream.
  EXPECT_FALSE(spawn_detached(piped).ok());
}

TEST(IgnoreSigpipe, WritesGiveEpipeAndChildrenGetTheDefaultBack) {
  // With SIGPIPE ignored, writing into a pipe whose reading end is closed fails with EPIPE instead
  // of ending the test process.
  ignore_sigpipe();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Fd read_end(fds[0]), write_end(fds[1]);
  read_end.reset();
  Status written = write_all(write_end.get(), "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().sentence(), "broken pipe");

  SpawnOptions o;
  o.argv = {"/bin/grep", "^SigIgn:", "/proc/self/status"};
  std::string line = output_of(o);
  ASSERT_THAT(line, HasSubstr("SigIgn:"));
  // SigIgn is a hex mask with bit n-1 set for each ignored signal n; on Linux SIGPIPE is 13, bit
  // 12, value 0x1000, which must be clear in the child.
  unsigned long long ignored = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

}  // namespace
}  // namespace zvk

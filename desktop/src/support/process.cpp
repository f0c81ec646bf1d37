#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include "support/system_error.h"

extern char** environ;

namespace zvk {
namespace {

using Clock = std::chrono::steady_clock;

ExitStatus from_wait_status(int status) {
  if (WIFSIGNALED(status)) return {ExitStatus::Kind::Signaled, WTERMSIG(status)};
  return {ExitStatus::Kind::Exited, WEXITSTATUS(status)};
}

// Keeps a descriptor away from 0, 1 and 2, so that moving the child's streams into place never
// overwrites another one that is still to be moved.
Result<Fd> above_stdio(Fd fd) {
  if (fd.get() > 2) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return Error(describe_errno(errno));
  return Fd(moved);
}

// A pipe whose ends are both above 0, 1 and 2, for the child's streams and the exec report.
Result<Pipe> make_child_pipe() {
  ZVK_TRY_ASSIGN(Pipe p, make_pipe());
  ZVK_TRY_ASSIGN(p.read, above_stdio(std::move(p.read)));
  ZVK_TRY_ASSIGN(p.write, above_stdio(std::move(p.write)));
  return p;
}

// Everything the child needs, prepared before fork: after fork only async-signal-safe calls are made.
struct Plan {
  std::vector<std::string> argv_storage;
  std::vector<char*> argv;
  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  std::vector<std::string> candidates;  // program paths to try, in order
  std::string working_dir;
  bool has_working_dir = false;
  int child_fd[3] = {-1, -1, -1};  // what becomes 0, 1, 2 (-1: inherited)
  std::vector<int> passed;         // what becomes 3, 4, ...
  std::vector<int> passed_moved;   // room for the copies the child makes of them on its way
  bool new_session = true;
  bool kill_with_parent = false;
  pid_t parent_pid = 0;
};

Result<Plan> make_plan(const SpawnOptions& options) {
  if (options.argv.empty() || options.argv[0].empty())
    return Error("Unable to start a process: no program given");
  Plan plan;
  const std::string& program = options.argv[0];
  auto failure = [&](std::string_view cause) { return Error::caused("Unable to start " + program, cause); };

  for (const auto& a : options.argv) {
    if (a.find('\0') != std::string::npos) return failure("an argument contains a NUL character");
  }
  std::set<std::string> replaced;
  for (const auto& [name, value] : options.env) {
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos) {
      return failure("invalid environment variable name or value");
    }
    replaced.insert(name);
  }

  plan.argv_storage = options.argv;
  for (auto& a : plan.argv_storage)
    plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);

  std::optional<std::string> path_var;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string name(entry.substr(0, entry.find('=')));
    if (replaced.count(name) != 0) continue;
    if (name == "PATH") path_var = std::string(entry.substr(5));
    plan.env_storage.emplace_back(entry);
  }
  for (const auto& [name, value] : options.env) {
    if (name == "PATH") path_var = value;
    plan.env_storage.push_back(name + "=" + value);
  }
  for (auto& e : plan.env_storage)
    plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);

  if (program.find('/') != std::string::npos) {
    plan.candidates.push_back(program);
  } else {
    std::string_view dirs =
        path_var ? std::string_view(*path_var) : std::string_view("/usr/local/bin:/usr/bin:/bin");
    for (;;) {
      std::size_t colon = dirs.find(':');
      std::string_view dir = dirs.substr(0, colon);
      plan.candidates.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + program);
      if (colon == std::string_view::npos) break;
      dirs.remove_prefix(colon + 1);
    }
  }
  if (options.working_dir) {
    plan.working_dir = options.working_dir->string();
    plan.has_working_dir = true;
  }
  for (int fd : options.passed_fds)
    if (fd < 0) return failure("a descriptor to pass is not open");
  plan.passed = options.passed_fds;
  plan.passed_moved.resize(plan.passed.size(), -1);
  plan.new_session = options.new_session;
  plan.kill_with_parent = options.kill_with_parent;
  plan.parent_pid = ::getpid();
  return plan;
}

// Closes the descriptors first..last (inclusive). Async-signal-safe.
void close_descriptors(unsigned first, unsigned last) {
  if (first > last) return;
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
  // Kernels before 5.9: one by one, up to the descriptor limit.
  rlimit limit{};
  unsigned end = last;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur - 1 < end) {
    end = static_cast<unsigned>(limit.rlim_cur - 1);
  }
  if (end > (1u << 20)) end = 1u << 20;
  for (unsigned fd = first; fd <= end; ++fd)
    ::close(static_cast<int>(fd));
}

// Runs in the child between fork and exec: async-signal-safe calls only, no allocation.
[[noreturn]] void exec_child(Plan& plan, int error_fd) {
  auto fail = [&error_fd](int err) {
    ssize_t ignored = ::write(error_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  };
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (plan.new_session && ::setsid() < 0) fail(errno);
  if (plan.kill_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    // The parent may have died before the request took effect; then nobody would kill us.
    if (::getppid() != plan.parent_pid) ::_exit(127);
  }
  // The passed descriptors and the exec report go above the numbers they are to take first, so that
  // moving one into place never overwrites another still to be moved.
  const int first_free = 3 + static_cast<int>(plan.passed.size());
  if (!plan.passed.empty() && error_fd < first_free) {
    const int moved = ::fcntl(error_fd, F_DUPFD_CLOEXEC, first_free);
    if (moved < 0) fail(errno);
    error_fd = moved;
  }
  for (std::size_t i = 0; i < plan.passed.size(); ++i) {
    plan.passed_moved[i] = ::fcntl(plan.passed[i], F_DUPFD_CLOEXEC, first_free);
    if (plan.passed_moved[i] < 0) fail(errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (plan.child_fd[i] >= 0 && ::dup2(plan.child_fd[i], i) < 0) fail(errno);
  }
  for (std::size_t i = 0; i < plan.passed.size(); ++i)
    if (::dup2(plan.passed_moved[i], 3 + static_cast<int>(i)) < 0) fail(errno);
  // Our own descriptors are close-on-exec, but a library may have opened one without the flag: the
  // child gets its three streams, the descriptors passed and the exec report, nothing else.
  close_descriptors(static_cast<unsigned>(first_free), static_cast<unsigned>(error_fd) - 1);
  close_descriptors(static_cast<unsigned>(error_fd) + 1, ~0u);
  if (plan.has_working_dir && ::chdir(plan.working_dir.c_str()) != 0) fail(errno);
  int err = ENOENT;
  bool denied = false;
  for (const auto& candidate : plan.candidates) {
    ::execve(candidate.c_str(), plan.argv.data(), plan.envp.data());
    err = errno;
    if (err == EACCES) denied = true;
    if (err != ENOENT && err != ENOTDIR && err != EACCES) break;
  }
  fail(denied && (err == ENOENT || err == ENOTDIR) ? EACCES : err);
  ::_exit(127);
}

// Reads the child's report: nothing (the pipe closed by a successful exec) or its errno.
Result<int> read_exec_report(int fd) {
  int err = 0;
  std::size_t got = 0;
  while (got < sizeof err) {
    ssize_t n = ::read(fd, reinterpret_cast<char*>(&err) + got, sizeof err - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(describe_errno(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == sizeof err ? err : 0;
}

pid_t wait_pid(pid_t pid, int* status, int flags) {
  pid_t r;
  do {
    r = ::waitpid(pid, status, flags);
  } while (r < 0 && errno == EINTR);
  return r;
}

struct Streams {
  Fd null_device;
  Pipe pipes[3];
};

Status prepare_streams(const SpawnOptions& options, Plan& plan, Streams& streams) {
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Null) {
      if (!streams.null_device) {
        Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!null) return Error(describe_errno(errno));
        ZVK_TRY_ASSIGN(streams.null_device, above_stdio(std::move(null)));
      }
      plan.child_fd[i] = streams.null_device.get();
    } else if (modes[i] == Stdio::Pipe) {
      ZVK_TRY_ASSIGN(streams.pipes[i], make_child_pipe());
      plan.child_fd[i] = i == 0 ? streams.pipes[i].read.get() : streams.pipes[i].write.get();
    }
  }
  return ok_status();
}

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() {
  release();
}

void Child::release() {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  pidfd_.reset();
  if (pid_ > 0 && !status_) {
    pid_t pid = pid_;
    // Reaped when it ends, so that a child left running leaves no zombie behind. Without a thread to
    // spare it stays a zombie until the client exits, which is harmless.
    try {
      std::thread([pid] { wait_pid(pid, nullptr, 0); }).detach();
    } catch (...) {
    }
  }
  pid_ = -1;
  status_.reset();
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return Error("the process is not running");
  int status = 0;
  pid_t r = wait_pid(pid_, &status, WNOHANG);
  if (r < 0) return Error(describe_errno(errno));
  if (r == 0) return std::optional<ExitStatus>();
  status_ = from_wait_status(status);
  return status_;
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    ZVK_TRY_ASSIGN(std::optional<ExitStatus> status, try_wait());
    if (status) return status;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::optional<ExitStatus>();
    if (pidfd_) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
      if (r < 0 && errno != EINTR) return Error(describe_errno(errno));
    } else {
      // Kernels before 5.3 have no pidfd: look again every few milliseconds.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return Error("the process is not running");
  int status = 0;
  if (wait_pid(pid_, &status, 0) < 0) return Error(describe_errno(errno));
  status_ = from_wait_status(status);
  return *status_;
}

Status Child::kill() {
  if (status_ || pid_ <= 0) return ok_status();
  // Until it is reaped the pid stays ours, so kill(2) cannot hit another process; the pidfd is used
  // when there is one all the same.
  int r = pidfd_ ? pidfd_send_signal(pidfd_, SIGKILL) : -1;
  if (r != 0 && (!pidfd_ || errno == ENOSYS)) r = ::kill(pid_, SIGKILL);
  if (r != 0 && errno != ESRCH)
    return Error::caused("Unable to kill process " + std::to_string(pid_), describe_errno(errno));
  return ok_status();
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error(describe_errno(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

Result<Child> spawn(const SpawnOptions& options) {
  ZVK_TRY_ASSIGN(Plan plan, make_plan(options));
  const std::string action = "Unable to start " + options.argv[0];
  Streams streams;
  if (auto prepared = prepare_streams(options, plan, streams); !prepared) {
    return Error::caused(action, prepared.error());
  }
  auto report = make_child_pipe();
  if (!report) return Error::caused(action, report.error());

  pid_t pid = ::fork();
  if (pid < 0) return Error::caused(action, describe_errno(errno));
  if (pid == 0) exec_child(plan, report->write.get());

  report->write.reset();
  auto err = read_exec_report(report->read.get());
  if (!err || *err != 0) {
    wait_pid(pid, nullptr, 0);
    return Error::caused(action, err ? describe_errno(*err) : err.error().sentence());
  }

  Child child;
  child.pid_ = pid;
  child.pidfd_ = open_pidfd(pid);
  child.stdin_ = std::move(streams.pipes[0].write);
  child.stdout_ = std::move(streams.pipes[1].read);
  child.stderr_ = std::move(streams.pipes[2].read);
  return child;
}

Fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  errno = ENOSYS;
  return Fd();
#endif
}

int pidfd_send_signal(const Fd& pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

Status spawn_detached(const SpawnOptions& options) {
  ZVK_TRY_ASSIGN(Plan plan, make_plan(options));
  const std::string action = "Unable to start " + options.argv[0];
  if (options.stdin_mode == Stdio::Pipe || options.stdout_mode == Stdio::Pipe ||
      options.stderr_mode == Stdio::Pipe) {
    return Error::caused(action, "a detached process has no pipes");
  }
  plan.new_session = true;
  plan.kill_with_parent = false;
  Streams streams;
  if (auto prepared = prepare_streams(options, plan, streams); !prepared) {
    return Error::caused(action, prepared.error());
  }
  auto report = make_child_pipe();
  if (!report) return Error::caused(action, report.error());

  pid_t middle = ::fork();
  if (middle < 0) return Error::caused(action, describe_errno(errno));
  if (middle == 0) {
    if (::setsid() < 0) {
      int err = errno;
      ssize_t ignored = ::write(report->write.get(), &err, sizeof err);
      (void)ignored;
      ::_exit(127);
    }
    // The grandchild is not a session leader, so it can never gain a controlling terminal.
    plan.new_session = false;
    pid_t pid = ::fork();
    if (pid < 0) {
      int err = errno;
      ssize_t ignored = ::write(report->write.get(), &err, sizeof err);
      (void)ignored;
      ::_exit(127);
    }
    if (pid == 0) exec_child(plan, report->write.get());
    ::_exit(0);
  }
  report->write.reset();
  wait_pid(middle, nullptr, 0);
  // End of the stream once the middle process is gone and the grandchild's exec succeeded.
  auto err = read_exec_report(report->read.get());
  if (!err) return Error::caused(action, err.error());
  if (*err != 0) return Error::caused(action, describe_errno(*err));
  return ok_status();
}

namespace {
std::atomic<bool> sigpipe_is_ignored{false};
}  // namespace

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGPIPE, &action, nullptr) == 0) sigpipe_is_ignored.store(true);
}

bool sigpipe_ignored() {
  return sigpipe_is_ignored.load(std::memory_order_relaxed);
}

}  // namespace zvk

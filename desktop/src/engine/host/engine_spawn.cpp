#include "engine/host/engine_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "support/system_error.h"

namespace zvk {
namespace {

constexpr std::string_view kUnableToStart = "Unable to start the desktop engine";
constexpr std::string_view kBubblewrap = "bwrap";
// How long the trial run of bubblewrap may take before the namespace counts as unavailable.
constexpr std::chrono::seconds kTrialBound{5};
// How long a start waits for bubblewrap's init to exist (it is there within milliseconds).
constexpr std::chrono::seconds kInitBound{2};

std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal();
}

// spawn's sentence is "Unable to start <program>: <cause>"; the engine's names the engine instead.
std::string spawn_cause(const std::string& program, const std::string& sentence) {
  const std::string prefix = "Unable to start " + program + ": ";
  if (sentence.starts_with(prefix)) return sentence.substr(prefix.size());
  return sentence;
}

std::optional<std::filesystem::path> find_in_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? std::string_view(path) : std::string_view("/usr/local/bin:/usr/bin:/bin");
  for (;;) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      auto candidate = std::filesystem::path(dir) / program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// Run by /bin/sh inside the namespace with the arguments: "set" and the client's PWD, or "unset" and
// "", then the command. Descriptors 3 and 4 become the input and output, and PWD is the client's again
// (the shell sets its own).
constexpr std::string_view kPlaceStreams =
    "exec 0<&3 1>&4 3<&- 4>&- || exit 127\n"
    "if [ \"$1\" = set ]; then PWD=$2; export PWD; else unset PWD; fi\n"
    "shift 2\n"
    "exec \"$@\"\n";

// The bubblewrap words and the shell's, then `command`, which gets descriptors 3 and 4 as its input and
// output.
std::vector<std::string> namespace_command(const std::filesystem::path& bwrap,
                                           std::vector<std::string> command) {
  std::vector<std::string> argv = {bwrap.string(),
                                   "--dev-bind",
                                   "/",
                                   "/",
                                   "--unshare-pid",
                                   "--die-with-parent",
                                   "--",
                                   "/bin/sh",
                                   "-c",
                                   std::string(kPlaceStreams),
                                   "sh"};
  const char* pwd = std::getenv("PWD");
  argv.push_back(pwd != nullptr ? "set" : "unset");
  argv.push_back(pwd != nullptr ? pwd : "");
  for (std::string& word : command)
    argv.push_back(std::move(word));
  return argv;
}

std::optional<std::filesystem::path>& bubblewrap_path() {
  static std::optional<std::filesystem::path> path = find_in_path(kBubblewrap);
  return path;
}

// bubblewrap runs itself, through the shell, in a namespace of its own and must end with 0.
bool namespace_works(const std::filesystem::path& bwrap) {
  Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) return false;
  SpawnOptions options;
  options.argv = namespace_command(bwrap, {bwrap.string(), "--version"});
  options.passed_fds = {null.get(), null.get()};
  auto trial = spawn(options);
  if (!trial) return false;
  auto status = trial->wait_for(kTrialBound);
  if (!status || !*status) {
    (void)trial->kill();
    (void)trial->wait();
    return false;
  }
  return (*status)->success();
}

// The parent of `pid` as /proc tells it, or -1.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  pid_t parent = -1;
  rest >> state >> parent;
  return rest ? parent : -1;
}

}  // namespace

EngineContainment engine_containment() {
  static const EngineContainment chosen = [] {
    const auto& bwrap = bubblewrap_path();
    return bwrap && namespace_works(*bwrap) ? EngineContainment::PidNamespace
                                            : EngineContainment::ProcessGroup;
  }();
  return chosen;
}

EngineChild::EngineChild(Child child, EngineContainment containment, Fd input, Fd output)
    : child_(std::move(child)),
      containment_(containment),
      input_(input ? std::move(input) : std::move(child_.stdin_pipe())),
      output_(output ? std::move(output) : std::move(child_.stdout_pipe())) {
  if (containment_ != EngineContainment::PidNamespace || child_.pid() <= 0) return;
  // The outer process makes the init right after its start; no event tells when, so look every
  // millisecond, and give up when the outer process ends or the bound passes.
  const Fd outer = open_pidfd(child_.pid());
  const auto deadline = std::chrono::steady_clock::now() + kInitBound;
  while (!(init_ = find_namespace_init()) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{outer.get(), POLLIN, 0};
    if (outer && ::poll(&p, 1, 1) > 0) break;
    if (!outer) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Fd EngineChild::find_namespace_init() {
  if (containment_ != EngineContainment::PidNamespace || child_.pid() <= 0) return Fd();
  const std::string outer = std::to_string(child_.pid());
  std::ifstream children("/proc/" + outer + "/task/" + outer + "/children");
  pid_t init = -1;
  if (!(children >> init) || init <= 0) return Fd();
  Fd fd = open_pidfd(init);
  // Opened after the pid was read: it is the init only if it is still the outer process's child.
  if (!fd || parent_of(init) != child_.pid()) return Fd();
  return fd;
}

Status EngineChild::kill() {
  if (containment_ == EngineContainment::PidNamespace) {
    if (init_) (void)pidfd_send_signal(init_, SIGKILL);
  } else if (child_.pid() > 0) {
    // Before the leader is reaped its pid cannot name another group, also when the leader has ended
    // and only the processes it started are left in the group.
    if (!child_.reaped()) (void)::kill(-child_.pid(), SIGKILL);
  }
  return child_.kill();
}

void EngineChild::end(std::chrono::milliseconds bound) {
  if (init_) {
    // The init ends only once every other process of its namespace has ended. A signal to an init
    // that has ended already fails, and the wait then returns at once.
    (void)pidfd_send_signal(init_, SIGKILL);
    pollfd p{init_.get(), POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(bound.count())) < 0 && errno == EINTR) {
    }
  }
  (void)kill();
  (void)child_.wait();
}

Result<EngineChild> spawn_engine_process(const EngineSpawn& spawn) {
  return spawn_engine_process(spawn, engine_containment());
}

Result<EngineChild> spawn_engine_process(const EngineSpawn& spawn, EngineContainment containment) {
  const auto& bwrap = bubblewrap_path();
  if (!bwrap) containment = EngineContainment::ProcessGroup;
  std::vector<std::string> command = {absolute_path(spawn.runtime).string(),
                                      absolute_path(spawn.bundle).string()};
  SpawnOptions options;
  Pipe input, output;
  if (containment == EngineContainment::PidNamespace) {
    // bubblewrap starts the runtime inside, where a failed exec is only an early exit: the runtime
    // that the client cannot run is told here, as a spawn of it would tell.
    if (::access(command[0].c_str(), X_OK) != 0) return Error::caused(kUnableToStart, describe_errno(errno));
    auto in = make_pipe();
    if (!in) return Error::caused(kUnableToStart, in.error());
    auto out = make_pipe();
    if (!out) return Error::caused(kUnableToStart, out.error());
    input = std::move(in).value();
    output = std::move(out).value();
    options.argv = namespace_command(*bwrap, std::move(command));
    options.passed_fds = {input.read.get(), output.write.get()};
    options.stdin_mode = options.stdout_mode = Stdio::Null;
  } else {
    options.argv = std::move(command);
    options.stdin_mode = options.stdout_mode = Stdio::Pipe;
  }
  const auto state_dir = absolute_path(spawn.state_dir);
  options.working_dir = state_dir;
  options.env = {{std::string(kStateDirVariable), state_dir.string()},
                 {std::string(kApiUrlVariableForEngine), spawn.api_url}};
  options.stderr_mode = Stdio::Pipe;
  options.new_session = true;
  options.kill_with_parent = true;

  auto child = zvk::spawn(options);
  if (!child) return Error::caused(kUnableToStart, spawn_cause(options.argv[0], child.error().sentence()));
  // The child's ends are the engine's alone from here.
  input.read.reset();
  output.write.reset();
  EngineChild engine(std::move(child).value(), containment, std::move(input.write), std::move(output.read));
  const int in_fd = engine.input().get();
  const int flags = ::fcntl(in_fd, F_GETFL);
  if (flags < 0 || ::fcntl(in_fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    const int err = errno;
    engine.end(std::chrono::seconds(1));
    return Error::caused(kUnableToStart, describe_errno(err));
  }
  return engine;
}

}  // namespace zvk

// Runs a command as the subreaper of everything it starts, so that processes that leave their parent
// (a crash supervisor, a client it relaunched, their web processes) come back here to be reaped:
//   subreaper COMMAND [ARGUMENT...]
// Reaps every adopted process while the command runs; once the command has ended, kills whatever is
// left (for at most 10 s) and ends with the command's status.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct Child {
  pid_t pid;
  bool zombie;
};

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The whole of /proc/<pid>/stat, or nothing once the process is gone: a process that ends between the
// open and the read fails the read (ESRCH), which is an end like any other, never an error.
std::optional<std::string> read_stat(std::string_view pid) {
  const std::string path = "/proc/" + std::string(pid) + "/stat";
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  std::string stat;
  char buffer[512];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return stat;
    stat.append(buffer, static_cast<std::size_t>(got));
  }
}

template <typename Number>
std::optional<Number> number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The live and zombie children of this process (its own and the adopted ones).
std::vector<Child> children() {
  std::vector<Child> found;
  const pid_t me = ::getpid();
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return found;
  while (const dirent* e = ::readdir(proc.get())) {
    const std::string_view name = e->d_name;
    const auto pid = number<pid_t>(name);
    if (!pid) continue;
    const auto stat = read_stat(name);
    if (!stat) continue;
    // "pid (comm) state ppid ...": the command name may hold spaces and parentheses, the last ')' ends it.
    const auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) continue;
    const std::string_view rest = std::string_view(*stat).substr(close + 2);
    const auto state_end = rest.find(' ');
    if (state_end == std::string_view::npos) continue;
    const std::string_view after_state = rest.substr(state_end + 1);
    const auto ppid = number<pid_t>(after_state.substr(0, after_state.find(' ')));
    if (ppid && *ppid == me) found.push_back({*pid, rest.substr(0, state_end) == "Z"});
  }
  return found;
}

// What the command left behind: killed, and what they leave in turn comes back here too.
void kill_leftovers() noexcept {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int quiet_rounds = 0;
  while (quiet_rounds < 3 && std::chrono::steady_clock::now() < deadline) {
    std::vector<Child> left;
    bool listed = true;
    try {
      left = children();
    } catch (const std::bad_alloc&) {
      listed = false;  // this round is not a quiet one; the reaping below goes on
    }
    for (const Child& child : left) {
      if (child.zombie) continue;
      std::fprintf(stderr, "subreaper: process %d outlived the command; killing it\n",
                   static_cast<int>(child.pid));
      ::kill(child.pid, SIGKILL);
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    quiet_rounds = listed && left.empty() ? quiet_rounds + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int status_code(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: subreaper COMMAND [ARGUMENT...]\n");
    return 2;
  }
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("subreaper: PR_SET_CHILD_SUBREAPER");
    return 2;
  }
  pid_t command = ::fork();
  if (command < 0) {
    std::perror("subreaper: fork");
    return 2;
  }
  if (command == 0) {
    ::execvp(argv[1], argv + 1);
    std::perror("subreaper: exec");
    ::_exit(127);
  }
  int code = 1;
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) break;
    if (pid == command) {
      code = status_code(status);
      break;
    }
  }
  kill_leftovers();
  return code;
}

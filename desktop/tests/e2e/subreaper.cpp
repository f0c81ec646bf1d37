// Runs a command as the subreaper of everything it starts, so that processes that leave their parent
// (a crash supervisor, a client it relaunched, their web processes) come back here to be reaped:
//   subreaper COMMAND [ARGUMENT...]
// Reaps every adopted process while the command runs; once the command has ended, kills whatever is
// left (for at most 10 s) and ends with the command's status.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Child {
  pid_t pid;
  bool zombie;
};

std::vector<Child> children() {
  std::vector<Child> found;
  const std::string me = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = ::readdir(proc)) {
    std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in("/proc/" + name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me) found.push_back({static_cast<pid_t>(std::stol(name)), state == "Z"});
  }
  ::closedir(proc);
  return found;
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
  // What the command left behind: killed, and what they leave in turn comes back here too.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int quiet_rounds = 0;
  while (quiet_rounds < 3 && std::chrono::steady_clock::now() < deadline) {
    auto left = children();
    for (const Child& child : left) {
      if (child.zombie) continue;
      std::fprintf(stderr, "subreaper: process %d outlived the command; killing it\n",
                   static_cast<int>(child.pid));
      ::kill(child.pid, SIGKILL);
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    quiet_rounds = left.empty() ? quiet_rounds + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return code;
}

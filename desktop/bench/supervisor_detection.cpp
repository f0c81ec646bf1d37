// How fast the crash supervisor sees the end of its client: a stand-in client arms the real supervisor
// (the client executable in its supervisor mode) as the client does and is then killed; the time runs
// from just before the SIGKILL to the supervisor's removal of the intent file, which it does right after
// it has seen the end and read the intent. The baseline, in the same run, is this process's own
// wait for the same kill (pidfd readable), which is as soon as the kernel can tell anybody.
// Goal: a median under 10 ms.
//
//   supervisor_detection SUPERVISOR_EXECUTABLE [runs=30]

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "recovery/recovery.h"
#include "support/fd.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The client stand-in: arms, tells the bench through `ready`, and waits to be killed.
[[noreturn]] void stand_in_client(const fs::path& folder, const std::string& supervisor, int ready) {
  zvk::ArmingPlan plan;
  plan.folder = folder;
  plan.executable = supervisor;
  plan.relaunch_executable = "/bin/true";
  plan.client_args = {"zvk"};
  plan.client_pid = static_cast<std::uint32_t>(::getpid());
  plan.suffix = 1;
  auto handle = zvk::arm_crash_recovery_with(plan);
  char ok = handle ? '1' : '0';
  if (!handle) std::fprintf(stderr, "arming failed: %s\n", handle.error().sentence().c_str());
  (void)::write(ready, &ok, 1);
  for (;;)
    ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: supervisor_detection SUPERVISOR_EXECUTABLE [runs]\n");
    return 2;
  }
  const std::string supervisor = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 30;
  // Supervisors come back here once their client is gone, to be reaped.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const fs::path folder = fs::temp_directory_path() / ("zvk-detection-" + std::to_string(::getpid()));
  fs::create_directories(folder);

  std::vector<double> supervisor_ms, kernel_ms;
  for (int run = 0; run < runs; ++run) {
    fs::remove(folder / "restart-history.json");
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 1;
    pid_t client = ::fork();
    if (client == 0) stand_in_client(folder, supervisor, pipe_fds[1]);
    ::close(pipe_fds[1]);
    char ok = '0';
    (void)::read(pipe_fds[0], &ok, 1);
    ::close(pipe_fds[0]);
    if (ok != '1') return 1;

    zvk::Fd watch(::inotify_init1(IN_CLOEXEC));
    ::inotify_add_watch(watch.get(), folder.c_str(), IN_DELETE);
    zvk::Fd pidfd = zvk::open_pidfd(client);
    const std::string intent = zvk::intent_file_name(static_cast<std::uint32_t>(client), 1);

    const auto killed = Clock::now();
    ::kill(client, SIGKILL);
    pollfd p{pidfd.get(), POLLIN, 0};
    ::poll(&p, 1, 5000);
    kernel_ms.push_back(ms(Clock::now() - killed));
    for (bool seen = false; !seen;) {
      pollfd w{watch.get(), POLLIN, 0};
      if (::poll(&w, 1, 5000) <= 0) {
        std::fprintf(stderr, "the supervisor did not remove the intent within 5 s\n");
        return 1;
      }
      alignas(inotify_event) char buffer[4096];
      ssize_t n = ::read(watch.get(), buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        auto* event = reinterpret_cast<inotify_event*>(buffer + at);
        if (event->len > 0 && intent == event->name) seen = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    supervisor_ms.push_back(ms(Clock::now() - killed));
    ::waitpid(client, nullptr, 0);
    // The supervisor relaunches its stand-in after its delay and ends; all of it is reaped here.
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
  }
  fs::remove_all(folder);
  std::printf("runs: %d\n", runs);
  std::printf("kernel: the killed process's pidfd readable   median %7.3f ms   max %7.3f ms\n",
              median(kernel_ms), *std::max_element(kernel_ms.begin(), kernel_ms.end()));
  std::printf("supervisor: intent read after the client's end   median %7.3f ms   max %7.3f ms\n",
              median(supervisor_ms), *std::max_element(supervisor_ms.begin(), supervisor_ms.end()));
  const double m = median(supervisor_ms);
  std::printf("supervisor detection median %.3f ms (goal < 10 ms): %s\n", m, m < 10 ? "met" : "missed");
  return 0;
}

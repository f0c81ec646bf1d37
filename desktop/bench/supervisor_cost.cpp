// The crash supervisor's cost while it watches a client, against the least a supervisor can be (a bare C
// program that waits on a pidfd, bare_pidfd_waiter.c) in the same run:
//   - exec to ready: from just before the spawn to the ready file's arrival in the folder (inotify);
//   - resident memory while it watches (VmRSS, with its anonymous and file-backed parts);
//   - processor time of its whole life (start, the watch, the end), from wait4.
// This program is the watched client: it writes "armed", starts the supervisor as the client does (its
// command line, a session of its own, null streams), measures, and ends it with "update_handoff", which
// the supervisor reads within one 250 ms round. Runs alternate between the programs; the figures are
// medians. Several supervisor executables may be given (the one of another build, for a before/after).
// Goals: a median resident memory of at most 4 MiB and an exec-to-ready median of at most 10 ms.
//
//   supervisor_cost BARE_WAITER SUPERVISOR_EXECUTABLE... [--runs 21]

#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "recovery/recovery.h"
#include "support/fd.h"
#include "support/files.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Sample {
  double ready_ms = 0;
  double rss_kib = 0, anon_kib = 0, file_kib = 0;
  double cpu_ms = 0;
};

std::map<std::string, double> status_kib(pid_t pid) {
  std::map<std::string, double> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream rest(line.substr(colon + 1));
    double value = 0;
    if (rest >> value) out[line.substr(0, colon)] = value;
  }
  return out;
}

// Waits for `name` to arrive in the folder watched by `inotify`, at most 10 s.
bool await_file(int inotify, const fs::path& path) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!fs::exists(path)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{inotify, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) > 0) {
      char buffer[4096];
      (void)::read(inotify, buffer, sizeof buffer);
    }
  }
  return true;
}

// One run of `argv` (a supervisor's or the bare waiter's command line) against the files of `folder`.
bool run_once(const std::vector<std::string>& argv, const fs::path& folder, const fs::path& intent,
              const fs::path& ready, Sample& sample) {
  fs::remove(ready);
  if (!zvk::replace_file_atomically(intent, "armed\n").ok()) return false;
  zvk::Fd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  ::inotify_add_watch(inotify.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO);

  zvk::SpawnOptions options;
  options.argv = argv;
  options.new_session = true;
  const auto start = Clock::now();
  auto child = zvk::spawn(options);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().sentence().c_str());
    return false;
  }
  const bool confirmed = await_file(inotify.get(), ready);
  sample.ready_ms = ms(Clock::now() - start);
  if (!confirmed) {
    (void)child->kill();
    (void)child->wait();
    std::fprintf(stderr, "%s did not confirm within 10 s\n", argv[0].c_str());
    return false;
  }
  // Watching: one round of its wait has begun.
  ::usleep(300 * 1000);
  auto kib = status_kib(child->pid());
  sample.rss_kib = kib["VmRSS"];
  sample.anon_kib = kib["RssAnon"];
  sample.file_kib = kib["RssFile"];
  const pid_t pid = child->pid();
  if (!zvk::replace_file_atomically(intent, "update_handoff\n").ok()) return false;
  // Reaped here with its resource use; the Child then finds it gone.
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return false;
  sample.cpu_ms = usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 +
                  usage.ru_stime.tv_sec * 1000.0 + usage.ru_stime.tv_usec / 1000.0;
  fs::remove(ready);
  return true;
}

struct Program {
  std::string name;
  std::vector<Sample> samples;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int runs = 21;
  std::vector<std::string> programs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--runs" && i + 1 < args.size()) {
      runs = std::atoi(args[++i].c_str());
    } else {
      programs.push_back(args[i]);
    }
  }
  if (programs.size() < 2 || runs < 1) {
    std::fprintf(stderr, "usage: supervisor_cost BARE_WAITER SUPERVISOR_EXECUTABLE... [--runs 21]\n");
    return 2;
  }
  char pattern[] = "/tmp/zvk-supervisor-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path folder = pattern;
  const std::string me = std::to_string(::getpid());
  const fs::path intent = folder / ("intent-" + me + "-0000000000000001.state");
  const fs::path ready = folder / ("ready-" + me + "-0000000000000001.state");

  std::vector<Program> results;
  for (const auto& p : programs)
    results.push_back({p, {}});
  int failures = 0;
  for (int run = 0; run < runs && failures == 0; ++run) {
    for (std::size_t k = 0; k < programs.size(); ++k) {
      const std::size_t which = (k + static_cast<std::size_t>(run)) % programs.size();  // the first changes
      std::vector<std::string> line;
      if (which == 0) {
        line = {programs[0], me, ready.string(), intent.string()};
      } else {
        zvk::CrashSupervisorArgs sa;
        sa.parent_pid = static_cast<std::uint32_t>(::getpid());
        sa.intent_path = intent;
        sa.history_path = folder / "restart-history.json";
        sa.log_path = folder / "crash-recovery.log";
        sa.ready_path = ready;
        sa.executable = "/bin/true";
        line = zvk::crash_supervisor_command_line(programs[which], sa);
      }
      Sample sample;
      if (!run_once(line, folder, intent, ready, sample)) {
        ++failures;
        break;
      }
      results[which].samples.push_back(sample);
    }
  }
  fs::remove_all(folder);
  if (failures != 0) return 1;

  std::printf("%d runs each; medians\n", runs);
  std::printf("%-70s %10s %10s %10s %10s %10s\n", "program", "ready ms", "RSS KiB", "anon KiB", "file KiB",
              "CPU ms");
  for (const auto& r : results) {
    auto pick = [&](double Sample::*field) {
      std::vector<double> v;
      for (const auto& s : r.samples)
        v.push_back(s.*field);
      return median(v);
    };
    std::printf("%-70s %10.2f %10.0f %10.0f %10.0f %10.1f\n", r.name.c_str(), pick(&Sample::ready_ms),
                pick(&Sample::rss_kib), pick(&Sample::anon_kib), pick(&Sample::file_kib),
                pick(&Sample::cpu_ms));
  }
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}

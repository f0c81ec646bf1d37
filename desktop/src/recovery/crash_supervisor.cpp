#include "recovery/crash_supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "recovery/recovery_intent.h"
#include "recovery/recovery_log.h"
#include "recovery/restart_history.h"
#include "support/console.h"
#include "support/fd.h"
#include "support/files.h"
#include "support/process.h"
#include "support/system_error.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMonitorFailed = "Unable to monitor the ZVK Quorvel process";
constexpr auto kWatchRound = 250ms;

bool is_parent(std::uint32_t pid) {
  return static_cast<std::uint32_t>(::getppid()) == pid;
}

// The client, watched through a pidfd: its end is seen at once, without polling its state.
class ParentWatch {
 public:
  static Result<ParentWatch> open(std::uint32_t pid) {
    // The client starts its supervisor itself. When the parent is no longer the client, the client
    // ended before it could be watched (a crash in its first milliseconds), and its pid may already
    // name another process: its end is taken as seen, and the intent decides.
    ParentWatch watch;
    if (!is_parent(pid)) {
      watch.ended_ = true;
      return watch;
    }
    watch.fd_ = open_pidfd(static_cast<pid_t>(pid));
    if (!watch.fd_ && errno != ESRCH) return Error::caused(kMonitorFailed, describe_errno(errno));
    watch.ended_ = !watch.fd_ || !is_parent(pid);
    return watch;
  }

  // True once the process has ended; false when it still runs after `timeout`.
  Result<bool> wait_for(std::chrono::milliseconds timeout) {
    if (ended_) return true;
    pollfd p{fd_.get(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0 && errno == EINTR) return false;
    if (r < 0) return Error::caused(kMonitorFailed, describe_errno(errno));
    ended_ = r > 0;
    return ended_;
  }

  void close() { fd_.reset(); }

 private:
  Fd fd_;
  bool ended_ = false;
};

// The ready file is a signal, not a record: the client only tests that it exists, and removes it at
// once. Written straight, without the two flushes to disk of an atomic replace, which a start of every
// client would wait for.
Status write_ready_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return Error(describe_errno(errno));
  ZVK_TRY(write_all(fd.get(), "ready\n"));
  if (::close(fd.release()) != 0) return Error(describe_errno(errno));
  return ok_status();
}

Status relaunch_client(const CrashSupervisorArgs& args, std::uint32_t attempt) {
  SpawnOptions options;
  options.argv.push_back(args.executable.string());
  options.argv.insert(options.argv.end(), args.relaunch_args.begin(), args.relaunch_args.end());
  // Each replaces a value the supervisor inherited, so the client never sees one twice.
  options.env = {{std::string(kRecoveredFromCrashVariable), "1"},
                 {std::string(kCrashRecoveryAttemptVariable), std::to_string(attempt)}};
  // Detached: the relaunched client outlives this supervisor, which ends at once, and leaves no
  // zombie behind it.
  return spawn_detached(options);
}

Status handle_crash(const CrashSupervisorArgs& args, Clock& clock) {
  ZVK_TRY_ASSIGN(std::optional<Relaunch> relaunch, next_relaunch(args.history_path, clock.unix_seconds()));
  if (!relaunch) {
    append_recovery_log(args.log_path, crash_loop_suppressed_event(), clock);
    return ok_status();
  }
  append_recovery_log(args.log_path, crash_detected_event(relaunch->attempt, relaunch->delay.count()), clock);
  clock.sleep_for(relaunch->delay);
  if (auto started = relaunch_client(args, relaunch->attempt); !started) {
    append_recovery_log(args.log_path, relaunch_failed_event(relaunch->attempt), clock);
    return Error::caused("Unable to relaunch ZVK Quorvel after a crash", started.error());
  }
  append_recovery_log(args.log_path, relaunch_started_event(relaunch->attempt), clock);
  return ok_status();
}

}  // namespace

Status run_crash_supervisor(const CrashSupervisorArgs& args, Clock& clock) {
  append_recovery_log(args.log_path, supervisor_started_event(args.parent_pid), clock);
  ZVK_TRY_ASSIGN(ParentWatch parent, ParentWatch::open(args.parent_pid));
  if (auto ready = write_ready_file(args.ready_path); !ready) {
    return Error::caused("Unable to confirm desktop crash recovery readiness", ready.error());
  }

  for (;;) {
    auto intent = load_recovery_intent(args.intent_path);
    if (intent && *intent == RecoveryIntent::UpdateHandoff) {
      parent.close();
      append_recovery_log(args.log_path, kSupervisorUpdateHandoffEvent, clock);
      (void)remove_file(args.intent_path);
      return ok_status();
    }
    if (intent && *intent == RecoveryIntent::Restart) {
      // The shell restarts the client by replacing its program in the same process, which therefore
      // never ends: taken as the end it stands for, or this supervisor would go on watching the
      // restarted client (which arms one of its own) under a stale intent.
      break;
    }
    ZVK_TRY_ASSIGN(bool ended, parent.wait_for(kWatchRound));
    if (ended) break;
  }
  parent.close();

  auto intent = load_recovery_intent(args.intent_path);
  if (!intent) {
    return Error("Unable to read desktop crash recovery intent '" + args.intent_path.string() +
                 "': " + intent.error().sentence());
  }
  (void)remove_file(args.intent_path);
  switch (*intent) {
    case RecoveryIntent::Armed:
      return handle_crash(args, clock);
    case RecoveryIntent::CleanExit:
      (void)remove_file(args.history_path);
      append_recovery_log(args.log_path, kCleanExitEvent, clock);
      return ok_status();
    case RecoveryIntent::Restart:
      (void)remove_file(args.history_path);
      append_recovery_log(args.log_path, kIntentionalRestartEvent, clock);
      return ok_status();
    case RecoveryIntent::UpdateHandoff:
      // The history stays: the client's hand-off removes it once this supervisor has ended.
      append_recovery_log(args.log_path, kSupervisorUpdateHandoffEvent, clock);
      return ok_status();
  }
  return ok_status();
}

int run_crash_supervisor_mode(const std::vector<std::string>& args) {
  auto parsed = parse_crash_supervisor_args(args);
  if (!parsed) {
    // No log line: no log path was parsed.
    write_stderr("ZVK Quorvel crash supervisor failed: " + parsed.error().sentence() + "\n");
    return 1;
  }
  if (!*parsed) {
    write_stderr("ZVK Quorvel crash supervisor failed: not started in supervisor mode\n");
    return 1;
  }
  const std::filesystem::path log_path = (*parsed)->log_path;
  if (auto run = run_crash_supervisor(**parsed); !run) {
    append_recovery_log(log_path, supervisor_failed_event(run.error().sentence()));
    write_stderr("ZVK Quorvel crash supervisor failed: " + run.error().sentence() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace zvk

/*
 * Arms a separate crash-supervisor process for the client and carries what the client tells it
 * afterwards. Arming has two steps. start_crash_supervisor_with prunes old records, writes a fresh
 * intent file and spawns the supervisor. await_crash_supervisor_ready then polls for the
 * supervisor's ready file. The intent file, named by client pid and a random suffix, is the
 * channel through which later calls tell the supervisor how the client is ending. The
 * CrashSupervisorSlot holds the confirmed handle, and its lock is taken only briefly around reads
 * and swaps.
 */
#include "recovery/crash_recovery_arming.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "recovery/slot_arming.h"
#include "recovery/supervisor_args.h"
#include "shell/run_event.h"
#include "support/crypto.h"
#include "support/files.h"

namespace zvk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The ready wait polls every 10 ms for up to 5 s from the spawn. The hand-off polls every 250 ms
// for up to 5 s, which is about 20 checks.
constexpr auto kReadyPoll = 10ms;
constexpr auto kReadyLimit = 5s;
constexpr auto kHandoffPoll = 250ms;
constexpr auto kHandoffLimit = 5s;

// Only a regular file counts as ready; a directory under that name, or a failed stat, reads as not
// ready yet.
bool ready_file_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Fills a 64-bit value from 8 random bytes; if fewer bytes come back, the remaining bytes of r
// stay zero.
std::uint64_t random_suffix() {
  std::string bytes = random_bytes(8);
  std::uint64_t r = 0;
  std::memcpy(&r, bytes.data(), std::min<std::size_t>(bytes.size(), sizeof r));
  return r;
}

// The two record paths of one arming. remove() ignores failures, so clean-up on an error path
// never replaces the error being returned.
struct ArmedFiles {
  fs::path intent;
  fs::path ready;
  void remove() const {
    (void)remove_file(intent);
    (void)remove_file(ready);
  }
};

}  // namespace

// Each round checks the ready file first, so a supervisor that confirms and then ends in the same
// round still counts as ready. The ready file is removed once seen. The intent file is kept and
// moved into the handle, because later intents are written to it. The deadline counts from
// started.started, taken just before the spawn.
Result<CrashSupervisorHandle> await_crash_supervisor_ready(StartedCrashSupervisor started, Clock& clock) {
  const ArmedFiles files{started.intent_path, started.ready_path};
  Child& child = started.process;
  for (;;) {
    if (ready_file_exists(files.ready)) {
      (void)remove_file(files.ready);
      return CrashSupervisorHandle{std::move(child), files.intent, started.history_path};
    }
    auto status = child.try_wait();
    if (!status) {
      files.remove();
      return Error::caused("Unable to inspect desktop crash recovery startup", status.error());
    }
    // A present exit status means the supervisor ended without confirming; its exit code or signal
    // becomes the cause.
    if (*status) {
      files.remove();
      return Error::caused("Desktop crash recovery exited before it was ready",
                           describe_recovery_exit_status(**status));
    }
    // On timeout the supervisor is killed and waited for, so no zombie is left, and then its
    // records are removed.
    if (clock.now_monotonic() - started.started >= kReadyLimit) {
      (void)child.kill();
      (void)child.wait();
      files.remove();
      return Error("Desktop crash recovery did not become ready in time");
    }
    clock.sleep_for(kReadyPoll);
  }
}

Result<ArmingPlan> plan_crash_recovery(const shell::App& app) {
  fs::path local = app.paths().app_local_data_dir;
  // When the shell gives no local data folder, one is resolved from the application identifier
  // instead.
  if (local.empty()) {
    auto resolved = local_app_dir(app.identifier());
    if (!resolved) return Error::caused("Unable to resolve desktop crash recovery storage", resolved.error());
    local = *resolved;
  }
  const fs::path folder = local / "crash-recovery";
  // Created with mode 0700, so only the owning user can list or read the records.
  if (auto made = create_dirs(folder, 0700); !made) {
    return Error::caused("Unable to create desktop crash recovery storage", made.error());
  }

  ArmingPlan plan;
  plan.folder = folder;
  plan.client_args = app.args();
  plan.client_pid = static_cast<std::uint32_t>(::getpid());
  // Resolution is deferred into a closure that holds only the reported path, so the plan no longer
  // needs the app. With no reported path it reads the /proc/self/exe link.
  plan.resolve_executable = [reported = app.paths().current_exe]() -> Result<fs::path> {
    if (!reported.empty()) return reported;
    std::error_code ec;
    fs::path own = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Error(ec.message());
    return own;
  };
  return plan;
}

std::vector<std::string> forwarded_launch_args(const std::vector<std::string>& args) {
  std::vector<std::string> forwarded;
  // Starts at 1 to skip argument 0. For example, {"app", "--autostart", "--x", "--autostart"}
  // gives {"--autostart", "--autostart"}.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--autostart" || args[i] == "--start-minimized") forwarded.push_back(args[i]);
  }
  return forwarded;
}

std::string intent_file_name(std::uint32_t pid, std::uint64_t suffix) {
  char hex[17];
  // %016llx zero-pads to exactly 16 lowercase hex digits, plus the terminator in hex[17]. For
  // example, pid 42 and suffix 255 give "intent-42-00000000000000ff.state".
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(suffix));
  return "intent-" + std::to_string(pid) + "-" + hex + ".state";
}

std::string ready_file_name(std::uint32_t pid, std::uint64_t suffix) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(suffix));
  return "ready-" + std::to_string(pid) + "-" + hex + ".state";
}

bool is_replaced_recovery_file_name(std::string_view name) {
  if (name == kRestartHistoryFileName) return true;
  constexpr std::string_view kPrefix = "intent-";
  constexpr std::string_view kSuffix = ".state";
  constexpr std::size_t kHex = 16;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  std::string_view body = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // Needs at least one pid character, a dash and 16 hex digits. The dash is located by counting 16
  // back from the end.
  if (body.size() < kHex + 2 || body[body.size() - kHex - 1] != '-') return false;
  std::string_view pid = body.substr(0, body.size() - kHex - 1);
  std::string_view hex = body.substr(body.size() - kHex);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  // The pid must parse whole into 32 bits and have no leading zero, which is the form
  // std::to_string writes. So "0" passes and "042" does not.
  if (ec != std::errc() || end != pid.data() + pid.size() || (pid.size() > 1 && pid.front() == '0'))
    return false;
  // Only lowercase hex passes, matching what intent_file_name writes.
  return std::all_of(hex.begin(), hex.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void prune_stale_recovery_records(const fs::path& folder, std::uint64_t cutoff_unix_seconds) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // An iteration error ends the scan; files already removed stay removed.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    const bool candidate =
        (name.starts_with("intent-") || name.starts_with("ready-")) && name.ends_with(".state");
    if (!candidate) continue;
    struct stat st {};
    // lstat reads a symbolic link itself, so the age used is the link's own, not its target's.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    // A record is kept when its modification second is at or after the cutoff. For example, with
    // cutoff 1000, mtime 1000 is kept and 999 is removed. A negative mtime falls through to
    // removal.
    if (st.st_mtim.tv_sec >= 0 && static_cast<std::uint64_t>(st.st_mtim.tv_sec) >= cutoff_unix_seconds)
      continue;
    (void)remove_file(it->path());
  }
}

std::string describe_recovery_exit_status(const ExitStatus& status) {
  // Exited gives "exit code: N", and every other kind is reported as "signal: N".
  return (status.kind == ExitStatus::Kind::Exited ? "exit code: " : "signal: ") +
         std::to_string(status.value);
}

Result<StartedCrashSupervisor> start_crash_supervisor_with(const ArmingPlan& plan, Clock& clock) {
  const std::uint64_t now = clock.unix_seconds();
  // The cutoff is one day before now, clamped to 0 so that a clock reading under a day cannot wrap
  // the unsigned subtraction.
  prune_stale_recovery_records(plan.folder, now >= kStaleRecordSeconds ? now - kStaleRecordSeconds : 0);
  (void)remove_abandoned_temporaries(plan.folder, recovery_file_temporaries(is_replaced_recovery_file_name));

  // A plan may fix the suffix to get predictable record names; otherwise it is drawn here, after
  // pruning.
  const std::uint64_t suffix = plan.suffix ? *plan.suffix : random_suffix();
  const ArmedFiles files{plan.folder / intent_file_name(plan.client_pid, suffix),
                         plan.folder / ready_file_name(plan.client_pid, suffix)};
  // The intent is written before the supervisor exists, so its first read finds "armed" or the
  // arming writer's word.
  Status armed = plan.write_first_intent ? plan.write_first_intent(files.intent)
                                         : replace_recovery_file(files.intent, "armed\n");
  if (!armed) return Error::caused("Unable to arm desktop crash recovery", armed.error());

  fs::path executable = plan.executable;
  if (executable.empty()) {
    auto resolved = plan.resolve_executable ? plan.resolve_executable()
                                            : Result<fs::path>(Error("no executable was given"));
    if (!resolved) return Error::caused("Unable to resolve the desktop executable", resolved.error());
    executable = std::move(resolved).value();
  }

  CrashSupervisorArgs args;
  args.parent_pid = plan.client_pid;
  args.intent_path = files.intent;
  args.history_path = plan.folder / kRestartHistoryFileName;
  args.log_path = plan.folder / "crash-recovery.log";
  args.ready_path = files.ready;
  // The supervisor itself runs from executable, but it relaunches relaunch_executable when one is
  // set.
  args.executable = plan.relaunch_executable.value_or(executable);
  args.relaunch_args = forwarded_launch_args(plan.client_args);

  SpawnOptions options;
  options.argv = crash_supervisor_command_line(executable, args);
  // Null streams, the client's environment and working folder, a session of its own (a terminal's
  // Ctrl-C or a kill of the client's group does not reach it) and no parent-death signal: it is meant
  // to outlive the client.
  options.new_session = true;
  options.kill_with_parent = false;
  // This instant is the base of the 5 s ready deadline in await_crash_supervisor_ready.
  const MonotonicInstant started = clock.now_monotonic();
  auto child = spawn(options);
  // On a failed spawn only the intent file exists, because the ready file is written by the
  // supervisor.
  if (!child) {
    (void)remove_file(files.intent);
    return Error::caused("Unable to start desktop crash recovery", child.error());
  }
  return StartedCrashSupervisor{std::move(child).value(), files.intent, files.ready, args.history_path,
                                started};
}

Result<CrashSupervisorHandle> arm_crash_recovery_with(const ArmingPlan& plan, Clock& clock) {
  ZVK_TRY_ASSIGN(StartedCrashSupervisor started, start_crash_supervisor_with(plan, clock));
  return await_crash_supervisor_ready(std::move(started), clock);
}

Result<CrashSupervisorHandle> arm_crash_recovery(const shell::App& app,
                                                 FirstIntentWriter write_first_intent) {
  ZVK_TRY_ASSIGN(ArmingPlan plan, plan_crash_recovery(app));
  plan.write_first_intent = std::move(write_first_intent);
  return arm_crash_recovery_with(plan);
}

Status write_recovery_intent(const CrashSupervisorHandle& handle, RecoveryIntent intent) {
  return write_intent_file(handle.intent_path, intent);
}

RecoveryIntent exit_intent_for(std::optional<int> exit_code) {
  // Only the shell's restart code maps to Restart; an empty optional compares unequal, so no code
  // means CleanExit.
  return exit_code == shell::kRestartExitCode ? RecoveryIntent::Restart : RecoveryIntent::CleanExit;
}

// The intent goes to the live handle, if there is one. It is also recorded on the slot, so an
// arming in progress uses it as its first intent.
void record_recovery_intent(CrashSupervisorSlot& slot, RecoveryIntent intent) {
  auto locked = slot.lock();
  if (locked.poisoned) return;
  if (locked.guard->has_value()) (void)write_recovery_intent(**locked.guard, intent);
  record_pending_intent(locked.guard, intent);
}

void retire_crash_supervisor_for_restart(CrashSupervisorSlot& slot, std::chrono::milliseconds limit) {
  std::optional<CrashSupervisorHandle> handle;
  {
    auto locked = slot.lock();
    if (locked.poisoned) return;
    // The handle is moved out under the lock and waited on after the lock is released, so a slow
    // supervisor never holds up other users of the slot.
    handle = std::exchange(*locked.guard, std::nullopt);
  }
  if (handle) (void)handle->process.wait_for(limit);
}

// The intent is written first. Each round checks for the supervisor's end before the clock, so a
// late end still leaves through break. A failed kill returns before the restart history is
// removed. After a normal end or a kill, the history is removed.
Status hand_off_crash_supervisor(CrashSupervisorHandle& handle, Clock& clock) {
  ZVK_TRY(write_recovery_intent(handle, RecoveryIntent::UpdateHandoff));
  const MonotonicInstant start = clock.now_monotonic();
  for (;;) {
    auto status = handle.process.try_wait();
    if (!status)
      return Error::caused("Unable to inspect the desktop crash supervisor before update", status.error());
    if (*status) break;
    if (clock.now_monotonic() - start < kHandoffLimit) {
      clock.sleep_for(kHandoffPoll);
      continue;
    }
    if (auto killed = handle.process.kill(); !killed) {
      return Error::caused("Unable to stop the desktop crash supervisor for update", killed.error());
    }
    (void)handle.process.wait();
    break;
  }
  (void)remove_file(handle.history_path);
  return ok_status();
}

// Assigning into the slot releases whatever handle it held before.
Status store_crash_supervisor(CrashSupervisorSlot& slot, CrashSupervisorHandle handle) {
  auto locked = slot.lock();
  if (locked.poisoned) return Error(std::string(kCrashSupervisorStateUnavailable));
  *locked.guard = std::move(handle);
  return ok_status();
}

// The SlotArming is begun under a brief lock, and the arming (up to about 5 s) runs without the
// lock. The lock is then retaken to finish the arming and store the handle. A slot already
// poisoned at the start arms without a first-intent writer.
Status rearm_crash_recovery(const shell::App& app, CrashSupervisorSlot& slot) {
  std::optional<SlotArming> arming;
  {
    auto locked = slot.lock();
    if (!locked.poisoned) arming.emplace(locked.guard);
  }
  auto handle = arm_crash_recovery(app, arming ? arming->first_intent_writer() : FirstIntentWriter{});
  auto locked = slot.lock();
  if (arming) arming->finish(locked.guard);
  // An arming error is returned only after finish, so the slot's pending arming is always closed
  // first.
  if (!handle) return std::move(handle).error();
  if (locked.poisoned) return Error(std::string(kCrashSupervisorStateUnavailable));
  *locked.guard = std::move(handle).value();
  return ok_status();
}

std::string rearm_after_failed_update(const shell::App& app, CrashSupervisorSlot& slot, std::string message,
                                      const UpdateCrashRecovery& recovery) {
  // For example, "install failed" with a re-arm error "X" gives "install failed; desktop crash
  // recovery could not be rearmed: X".
  if (auto rearmed = recovery.rearm(app, slot); !rearmed) {
    return message + "; desktop crash recovery could not be rearmed: " + rearmed.error().sentence();
  }
  return message;
}

}  // namespace zvk

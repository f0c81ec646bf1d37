#pragma once

// The client's half of crash recovery: arming a supervisor at set-up, the intents written at the end
// of the client, and the hand-off of the supervisor before an update install.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/crash_supervisor_handle.h"
#include "recovery/recovery_intent.h"
#include "shell/app.h"
#include "support/clock.h"
#include "support/process.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::uint64_t kStaleRecordSeconds = 86'400;

// What one arming needs, resolved from the application by arm_crash_recovery.
// Writes the first word into a new intent file (normally "armed"); gives the cause of a failure.
using FirstIntentWriter = std::function<Status(const std::filesystem::path& intent_path)>;

struct ArmingPlan {
  std::filesystem::path folder;  // "crash-recovery" in the local application folder
  // Started in supervisor mode, and what it relaunches. When empty, `resolve_executable` gives it once
  // the intent is written.
  std::filesystem::path executable;
  std::function<Result<std::filesystem::path>()> resolve_executable;
  // What the supervisor relaunches when it is not `executable` (a stand-in client in tests).
  std::optional<std::filesystem::path> relaunch_executable;
  std::vector<std::string> client_args;  // the client's own command line, argument 0 included
  std::uint32_t client_pid = 0;
  // The random r of the record names; drawn after the pruning when none is given.
  std::optional<std::uint64_t> suffix;
  // Writes the intent file's first word; none: "armed" and a line feed.
  FirstIntentWriter write_first_intent;
};

// The start-mode arguments passed on to a relaunched client: exact "--autostart" and
// "--start-minimized" only, in order, repeats kept; argument 0 is not one of them.
std::vector<std::string> forwarded_launch_args(const std::vector<std::string>& args);

// "intent-<pid>-<16 hex digits>.state" and "ready-...": the record names of one arming.
std::string intent_file_name(std::uint32_t pid, std::uint64_t suffix);
std::string ready_file_name(std::uint32_t pid, std::uint64_t suffix);

// The supervisor's record of its relaunches, in the crash-recovery folder.
inline constexpr std::string_view kRestartHistoryFileName = "restart-history.json";

// Whether `name` is one of the files the client replaces whole in the crash-recovery folder: the restart
// history, or an intent record exactly as intent_file_name writes it.
bool is_replaced_recovery_file_name(std::string_view name);

// Removes "intent-*.state" and "ready-*.state" last written before `cutoff_unix_seconds`; nothing
// else, and every failure is passed over.
void prune_stale_recovery_records(const std::filesystem::path& folder, std::uint64_t cutoff_unix_seconds);

// An exit status as the recovery sentences give it: "exit code: N", or "signal: N" for a death by
// signal (a Windows client would show a hexadecimal NTSTATUS for the top bit; a Linux exit code is a
// byte, so only the signal form is added).
std::string describe_recovery_exit_status(const ExitStatus& status);

// A supervisor started and not yet confirmed. Dropped unconfirmed, the supervisor runs on with the
// "armed" intent (its ready file stays until the next arming prunes stale records).
struct StartedCrashSupervisor {
  Child process;
  std::filesystem::path intent_path;
  std::filesystem::path ready_path;
  std::filesystem::path history_path;
  MonotonicInstant started;
};

// The start of an arming: prune, draw r, write "armed", resolve the executable and start the supervisor.
// A failure to resolve the executable leaves the intent file (a later arming prunes it once stale).
Result<StartedCrashSupervisor> start_crash_supervisor_with(const ArmingPlan& plan,
                                                           Clock& clock = default_clock());
// The confirmation of an arming: waits for the supervisor's ready file until 5 s after its start; kills it
// and removes its files when it ends or does not confirm in that time.
Result<CrashSupervisorHandle> await_crash_supervisor_ready(StartedCrashSupervisor started,
                                                           Clock& clock = default_clock());
// The start and the confirmation in one.
Result<CrashSupervisorHandle> arm_crash_recovery_with(const ArmingPlan& plan, Clock& clock = default_clock());

// The plan of an arming for this client: the folder made, the executable left to resolve at its step
// (what start_crash_supervisor_with needs; touches no part of the application after that).
Result<ArmingPlan> plan_crash_recovery(const shell::App& app);
// Arms a supervisor for this client (the update install's thread). Blocks for up to about 5 s.
// `write_first_intent`: as in ArmingPlan.
Result<CrashSupervisorHandle> arm_crash_recovery(const shell::App& app,
                                                 FirstIntentWriter write_first_intent = {});

// Replaces the handle's intent file with the word.
Status write_recovery_intent(const CrashSupervisorHandle& handle, RecoveryIntent intent);

// The intent of an exit request: restart for the shell's restart code, clean_exit for any other code
// or none.
RecoveryIntent exit_intent_for(std::optional<int> exit_code);

// Writes the intent for the handle the slot holds, and for a supervisor being armed for the slot
// (slot_arming.h); nothing with a poisoned slot or with neither. The error of the write is dropped: the
// end of the client goes on either way.
void record_recovery_intent(CrashSupervisorSlot& slot, RecoveryIntent intent);

// At a restart by the shell, which replaces the program in this same process: takes the handle out of
// the slot and waits at most `limit` for the supervisor, which ends on the restart intent within one of
// its rounds, so that it is reaped here rather than left a zombie of the restarted program.
void retire_crash_supervisor_for_restart(CrashSupervisorSlot& slot, std::chrono::milliseconds limit);

// Before an update install, on the blocking pool: writes "update_handoff", waits up to 5 s for the
// supervisor to end (killing it after that) and removes the restart history.
Status hand_off_crash_supervisor(CrashSupervisorHandle& handle, Clock& clock = default_clock());

// Arms a new supervisor and stores its handle in the slot, releasing the old one. The slot's lock is
// held only for the swap; an intent recorded meanwhile reaches the new supervisor.
Status rearm_crash_recovery(const shell::App& app, CrashSupervisorSlot& slot);
// Stores an armed handle in the slot; "Desktop crash supervisor state is unavailable" when the slot is
// poisoned (the handle is released and its supervisor runs on).
Status store_crash_supervisor(CrashSupervisorSlot& slot, CrashSupervisorHandle handle);

// Crash recovery as an update install uses it: the hand-off before the installer runs, the "armed" intent
// written back after a failed hand-off, and the re-arm after a failed install. Each member is the real
// supervisor's operation unless a test of the install puts a stand-in in its place.
struct UpdateCrashRecovery {
  std::function<Status(CrashSupervisorHandle& handle)> hand_off = [](CrashSupervisorHandle& handle) {
    return hand_off_crash_supervisor(handle);
  };
  std::function<Status(CrashSupervisorHandle& handle)> write_armed_intent =
      [](CrashSupervisorHandle& handle) { return write_recovery_intent(handle, RecoveryIntent::Armed); };
  std::function<Status(const shell::App& app, CrashSupervisorSlot& slot)> rearm =
      [](const shell::App& app, CrashSupervisorSlot& slot) { return rearm_crash_recovery(app, slot); };
};

// The install's answer after a failure: `message`, or `message` with the re-arm's error appended.
std::string rearm_after_failed_update(const shell::App& app, CrashSupervisorSlot& slot, std::string message,
                                      const UpdateCrashRecovery& recovery = {});

}  // namespace zvk

/*
 * Runs the crash-supervisor arming on a blocking-pool thread and lets set-up wait only for the
 * spawn. The constructor plans the arming, begins a SlotArming under the slot lock and hands both
 * to arm on the pool. arm sets Progress.started once the spawn has succeeded or failed. It then
 * waits for the ready file and stores the confirmed handle in the slot before watching it.
 * Progress is shared by pointer, so the job can finish after the CrashRecoveryArming is gone.
 */
#include "recovery/crash_recovery_startup.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "recovery/crash_recovery_arming.h"
#include "recovery/crash_supervisor_watch.h"
#include "recovery/slot_arming.h"
#include "shell/runtime.h"
#include "support/console.h"

namespace zvk {
namespace {

void report_crash_recovery_unavailable(const Error& error) {
  write_stderr("ZVK Quorvel native crash recovery is unavailable: " + error.sentence() + "\n");
}

}  // namespace

// started is set by the constructor's early exits or by the job after its spawn attempt. poisoned
// is set only by the constructor, when the slot's lock is poisoned. The mutex guards both fields,
// and changed wakes wait_started.
struct CrashRecoveryArming::Progress {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool poisoned = false;
};

namespace {

void arm(const shell::App& app, CrashRecoveryArming::Progress& progress,
         const std::shared_ptr<CrashSupervisorSlot>& target, ArmingPlan plan,
         const std::shared_ptr<SlotArming>& arming) {
  if (arming) plan.write_first_intent = arming->first_intent_writer();
  auto started = start_crash_supervisor_with(plan);
  // A failed start is reported, but started is still set, so set-up stops waiting.
  if (!started) report_crash_recovery_unavailable(started.error());
  {
    std::lock_guard lock(progress.mutex);
    progress.started = true;
  }
  // wait_started rereads started under the mutex in its predicate, so notifying after the lock is
  // dropped loses no wakeup.
  progress.changed.notify_all();
  std::optional<Result<CrashSupervisorHandle>> handle;
  if (started) {
    handle.emplace(await_crash_supervisor_ready(std::move(started).value()));
    if (!*handle) report_crash_recovery_unavailable(handle->error());
  }
  // Without a slot the handle is released; its supervisor runs on.
  if (!target) return;
  {
    auto locked = target->lock();
    arming->finish(locked.guard);
    // finish runs whatever the outcome. The handle is stored only when the slot is usable and the
    // supervisor confirmed.
    if (locked.poisoned || !handle || !*handle) return;
    *locked.guard = std::move(*handle).value();
  }
  // Watching begins after the slot lock is released, and only once a handle is in the slot.
  watch_crash_supervisor(app, target);
}

}  // namespace

CrashRecoveryArming::CrashRecoveryArming(const shell::App& app, std::shared_ptr<CrashSupervisorSlot> slot)
    : progress_(std::make_shared<Progress>()) {
  auto plan = plan_crash_recovery(app);
  if (!plan) {
    report_crash_recovery_unavailable(plan.error());
    // No job runs on this path, so started is set here to keep wait_started from waiting its full
    // 10 s.
    progress_->started = true;
    return;
  }
  // Begun here, before set-up goes on, so that an intent recorded from now on reaches the supervisor.
  std::shared_ptr<SlotArming> arming;
  if (slot) {
    auto locked = slot->lock();
    if (locked.poisoned) {
      progress_->poisoned = true;
      progress_->started = true;
      return;
    }
    arming = std::make_shared<SlotArming>(locked.guard);
  }
  app.runtime().spawn_blocking(
      [app, progress = progress_, slot = std::move(slot), plan = std::move(plan).value(),
       arming = std::move(arming)]() mutable { arm(app, *progress, slot, std::move(plan), arming); });
}

// The destructor also waits, for at most 10 s, for the spawn attempt before the object goes away.
CrashRecoveryArming::~CrashRecoveryArming() {
  (void)wait_started();
}

Status CrashRecoveryArming::wait_started() {
  std::unique_lock lock(progress_->mutex);
  // Bounded: the job starts at once (the blocking pool has threads to spare at set-up) and spawning does
  // not wait for the child.
  progress_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return progress_->started; });
  // poisoned is checked even after a timeout; only a poisoned slot is an error, and a failed
  // arming is not.
  if (progress_->poisoned) return Error(std::string(kCrashSupervisorStateUnavailable));
  return ok_status();
}

}  // namespace zvk

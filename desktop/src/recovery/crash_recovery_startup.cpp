#include "recovery/crash_recovery_startup.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "recovery/crash_recovery_arming.h"
#include "recovery/crash_supervisor_watch.h"
#include "shell/runtime.h"
#include "support/console.h"

namespace zvk {
namespace {

void report_crash_recovery_unavailable(const Error& error) {
  write_stderr("ZVK Quorvel native crash recovery is unavailable: " + error.sentence() + "\n");
}

}  // namespace

struct CrashRecoveryArming::Progress {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool poisoned = false;
};

namespace {

void arm(const shell::App& app, CrashRecoveryArming::Progress& progress,
         const std::shared_ptr<CrashSupervisorSlot>& target, const ArmingPlan& plan) {
  std::optional<CrashSupervisorSlot::Guard> slot;
  bool poisoned = false;
  if (target) {
    auto locked = target->lock();
    poisoned = locked.poisoned;
    if (!poisoned) slot.emplace(std::move(locked.guard));
  }
  std::optional<Result<StartedCrashSupervisor>> started;
  if (!poisoned) {
    started.emplace(start_crash_supervisor_with(plan));
    if (!*started) report_crash_recovery_unavailable(started->error());
  }
  {
    std::lock_guard lock(progress.mutex);
    progress.started = true;
    progress.poisoned = poisoned;
  }
  progress.changed.notify_all();
  if (!started || !*started) return;
  auto handle = await_crash_supervisor_ready(std::move(*started).value());
  if (!handle) {
    report_crash_recovery_unavailable(handle.error());
    return;
  }
  // Without a slot the handle is released; its supervisor runs on.
  if (!slot) return;
  **slot = std::move(handle).value();
  slot.reset();
  watch_crash_supervisor(app, target);
}

}  // namespace

CrashRecoveryArming::CrashRecoveryArming(const shell::App& app, std::shared_ptr<CrashSupervisorSlot> slot)
    : progress_(std::make_shared<Progress>()) {
  auto plan = plan_crash_recovery(app);
  if (!plan) {
    report_crash_recovery_unavailable(plan.error());
    progress_->started = true;
    return;
  }
  app.runtime().spawn_blocking(
      [app, progress = progress_, slot = std::move(slot), plan = std::move(plan).value()]() mutable {
        arm(app, *progress, slot, plan);
      });
}

CrashRecoveryArming::~CrashRecoveryArming() {
  (void)wait_started();
}

Status CrashRecoveryArming::wait_started() {
  std::unique_lock lock(progress_->mutex);
  // Bounded: the job starts at once (the blocking pool has threads to spare at set-up) and spawning does
  // not wait for the child.
  progress_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return progress_->started; });
  if (progress_->poisoned) return Error(std::string(kCrashSupervisorStateUnavailable));
  return ok_status();
}

}  // namespace zvk

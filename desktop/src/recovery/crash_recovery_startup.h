#pragma once

// Crash recovery armed at set-up, on the blocking pool: the supervisor (a process of this same executable)
// takes longer to start and confirm than the rest of set-up, and the window's web process waits for the
// main thread meanwhile. The slot's lock is held only to begin the arming and to store the confirmed
// handle, never while the supervisor starts and confirms (at most about 5 s): a quit or an exit request
// meanwhile does not wait, and its intent still reaches the new supervisor (slot_arming.h); until the
// handle is stored, the slot is empty to its other readers. Set-up itself waits only for the start,
// so that a supervisor that cannot start is reported before set-up ends. Every failure prints one line
// and set-up goes on without a supervisor. A confirmed supervisor is watched from then on
// (crash_supervisor_watch.h).

#include <memory>

#include "recovery/crash_supervisor_handle.h"
#include "shell/app.h"
#include "support/result.h"

namespace zvk {

class CrashRecoveryArming {
 public:
  // Starts the arming for this client; the handle goes into `slot` (none: the handle is released and its
  // supervisor runs on).
  CrashRecoveryArming(const shell::App& app, std::shared_ptr<CrashSupervisorSlot> slot);
  CrashRecoveryArming(const CrashRecoveryArming&) = delete;
  CrashRecoveryArming& operator=(const CrashRecoveryArming&) = delete;
  ~CrashRecoveryArming();

  // Until the supervisor has started or failed to; "Desktop crash supervisor state is unavailable" for
  // a poisoned slot, with no supervisor started.
  Status wait_started();

  // What the job tells set-up; shared with the job, which may outlive this object.
  struct Progress;

 private:
  std::shared_ptr<Progress> progress_;
};

}  // namespace zvk

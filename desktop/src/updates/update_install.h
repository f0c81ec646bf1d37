#pragma once

// The steps of one update install that tests and the routine share.

#include <optional>

#include "client/state/desktop_state.h"
#include "shell/update_record.h"
#include "support/result.h"

namespace zvk {

// Proof that this run raised `update_installing`; it lowers the flag again when it goes away (also
// while an exception unwinds), unless the run installed and the flag must stay raised until the end.
class UpdateInstallGuard {
 public:
  explicit UpdateInstallGuard(DesktopState& state) : state_(&state) {}
  UpdateInstallGuard(UpdateInstallGuard&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  UpdateInstallGuard& operator=(UpdateInstallGuard&&) = delete;
  UpdateInstallGuard(const UpdateInstallGuard&) = delete;
  ~UpdateInstallGuard() { release(); }

  void keep_raised() { state_ = nullptr; }
  // release_update_install_guard: a poisoned lock leaves the flag as it is.
  void release();

 private:
  DesktopState* state_;
};

struct BegunInstall {
  UpdateInstallGuard guard;
  PendingUpdate update;
};

// An error sentence; none when an install already runs; or the raised guard with the pending update.
Result<std::optional<BegunInstall>> begin_update_install(DesktopState& state);

// Refuses the main thread, which the update work would block.
Status off_main_thread(const shell::App& app);

// Puts the update back for a retry, unless a check stored a newer result meanwhile.
void keep_update_for_retry(DesktopState& state, PendingUpdate update);

}  // namespace zvk

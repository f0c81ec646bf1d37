#pragma once

// The steps of one update install that tests and the routine share.

#include <optional>
#include <utility>

#include "shell/app.h"
#include "support/poisonable.h"
#include "support/result.h"
#include "updates/pending_update.h"
#include "updates/updates.h"

namespace zvk {

// Proof that this run raised `update_installing`; it lowers the flag again when it goes away (also
// while an exception unwinds), unless the run installed and the flag must stay raised until the end.
class UpdateInstallGuard {
 public:
  explicit UpdateInstallGuard(Poisonable<bool>& update_installing) : flag_(&update_installing) {}
  UpdateInstallGuard(UpdateInstallGuard&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  UpdateInstallGuard& operator=(UpdateInstallGuard&&) = delete;
  UpdateInstallGuard(const UpdateInstallGuard&) = delete;
  ~UpdateInstallGuard() { release(); }

  void keep_raised() { flag_ = nullptr; }
  // release_update_install_guard: a poisoned lock leaves the flag as it is.
  void release();

 private:
  Poisonable<bool>* flag_;
};

struct BegunInstall {
  UpdateInstallGuard guard;
  PendingUpdate update;
};

// An error sentence; none when an install already runs; or the raised guard with the pending update.
Result<std::optional<BegunInstall>> begin_update_install(const UpdateClient& client);

// Refuses the main thread, which the update work would block.
Status off_main_thread(const shell::App& app);

// Puts the update back for a retry, unless a check stored a newer result meanwhile.
void keep_update_for_retry(const UpdateClient& client, PendingUpdate update);

}  // namespace zvk

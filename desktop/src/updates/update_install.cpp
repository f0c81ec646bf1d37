#include "updates/update_install.h"

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "shell/fatal.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "support/console.h"
#include "updates/updates.h"

namespace zvk {
namespace {

// Runs `job` on the calling thread, which is already one the update work may block: the install never
// waits on a second job of the blocking pool, which a full pool would never run. A job that ends in an
// exception is a task failure with its description.
template <typename F>
auto run_as_task(F job) -> Result<std::invoke_result_t<F&>> {
  try {
    return job();
  } catch (...) {
    return Error(shell::describe_exception(std::current_exception()));
  }
}

struct HandOffOutcome {
  Status outcome;
  CrashSupervisorHandle handle;
};

}  // namespace

void UpdateInstallGuard::release() {
  Poisonable<bool>* flag = std::exchange(flag_, nullptr);
  if (flag == nullptr) return;
  auto locked = flag->lock();
  if (!locked.poisoned) *locked.guard = false;
}

Result<std::optional<BegunInstall>> begin_update_install(const UpdateClient& client) {
  {
    ZVK_TRY_ASSIGN(auto installing, client.update_installing.lock_or(kUpdateInstallingUnavailable));
    if (*installing) return std::optional<BegunInstall>();
    *installing = true;
  }
  UpdateInstallGuard guard(client.update_installing);
  std::optional<PendingUpdate> update;
  {
    ZVK_TRY_ASSIGN(auto pending, client.pending_update.lock_or(kPendingUpdateUnavailable));
    update = std::exchange(*pending, std::nullopt);
  }
  if (!update) return Error(std::string(kNothingToInstallText));
  return std::optional<BegunInstall>(BegunInstall{std::move(guard), std::move(*update)});
}

void keep_update_for_retry(const UpdateClient& client, PendingUpdate update) {
  auto pending = client.pending_update.lock_or(kPendingUpdateUnavailable);
  if (!pending) {
    write_stderr("ZVK Quorvel could not keep the desktop update for a retry: " + pending.error().sentence() +
                 "\n");
    return;
  }
  if (!(*pending)->has_value()) **pending = std::move(update);
}

Result<DesktopUpdateStatus> run_engine_update_install(const shell::App& app, const UpdateClient& client) {
  ZVK_TRY(off_main_thread(app));
  // The guard and the update: one install at a time.
  ZVK_TRY_ASSIGN(std::optional<BegunInstall> begun, begin_update_install(client));
  if (!begun) return install_running_status();
  PendingUpdate update = std::move(begun->update);
  auto* updater = app.plugin<shell::UpdaterPlugin>();
  if (updater == nullptr) {
    keep_update_for_retry(client, std::move(update));
    return Error("Unable to download desktop update: the updater plug-in is not registered");
  }

  // The download: the package, whole in memory, verified against the built-in key.
  auto package = updater->download(update);
  if (!package) {
    keep_update_for_retry(client, std::move(update));
    return Error::caused("Unable to download desktop update", package.error());
  }

  // The supervisor's handle, taken out of its slot.
  std::optional<CrashSupervisorHandle> handle;
  {
    auto slot = client.crash_supervisor_slot.lock_or(kCrashSupervisorStateUnavailable);
    if (!slot) {
      keep_update_for_retry(client, std::move(update));
      return std::move(slot).error();
    }
    handle = std::exchange(**slot, std::nullopt);
  }

  // The hand-off, so that the supervisor does not take the installer's end of the client for a crash.
  if (handle) {
    auto handed = run_as_task([&hand_off = client.recovery.hand_off, &handle = *handle] {
      Status outcome = hand_off(handle);
      return HandOffOutcome{std::move(outcome), std::move(handle)};
    });
    if (!handed) {
      (void)client.recovery.rearm(app, client.crash_supervisor_slot);
      keep_update_for_retry(client, std::move(update));
      return Error::caused("Unable to stop desktop crash recovery for update", handed.error());
    }
    if (!handed->outcome) {
      // The supervisor still watches: it must take an end of the client for a crash again.
      (void)client.recovery.write_armed_intent(handed->handle);
      bool stored = false;
      {
        auto slot = client.crash_supervisor_slot.lock_or(kCrashSupervisorStateUnavailable);
        if (slot) {
          **slot = std::move(handed->handle);
          stored = true;
        }
      }
      keep_update_for_retry(client, std::move(update));
      if (!stored) return Error(std::string(kCrashSupervisorStateUnavailable));
      return std::move(handed->outcome).error();
    }
  }

  // The install; on success the process ends inside it.
  auto engine_stopped = std::make_shared<bool>(false);
  PendingUpdate installing = update;
  installing.on_before_exit = [engine_stopped, hook = update.on_before_exit] {
    *engine_stopped = true;
    if (hook) hook();
  };
  Status installed = updater->install(installing, *package);
  if (!installed) {
    // An installer that could not be started leaves the engine stopped by the before-exit hook.
    if (*engine_stopped && client.start_engine) client.start_engine(app);
    std::string message = rearm_after_failed_update(
        app, client.crash_supervisor_slot,
        Error::caused("Unable to install desktop update", installed.error()).sentence(), client.recovery);
    keep_update_for_retry(client, std::move(update));
    return Error(std::move(message));
  }

  // The restart: the install returned without ending the process, so the engine stops and the client
  // starts again.
  (void)run_as_task([&app, &stop = client.stop_engine] {
    if (stop) stop(app);
    return 0;
  });
  begun->guard.keep_raised();
  app.restart();
  return install_running_status();
}

}  // namespace zvk

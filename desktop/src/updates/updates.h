#pragma once

// Signed self-updates: the update check and the install, for the page's commands and for the engine's
// requests. The client reaches the update work through this header only.
//
// Threads: every operation here blocks its caller on the network, a child process or the blocking pool;
// call it from a task of the async runtime or from a worker thread, never from the main thread.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "client/state/desktop_state.h"
#include "recovery/recovery.h"
#include "shell/app.h"
#include "shell/asio.h"
#include "shell/command.h"
#include "support/result.h"
#include "support/url.h"

namespace zvk {

inline constexpr std::string_view kUpdateAvailableText = "Update available.";
inline constexpr std::string_view kUpToDateText = "ZVK Quorvel is up to date.";
inline constexpr std::string_view kNothingToInstallText = "No desktop update is ready to install.";

// The answer of the update operations.
struct DesktopUpdateStatus {
  bool available = false;
  bool checked = false;
  bool installing = false;
  std::string message;
  friend bool operator==(const DesktopUpdateStatus&, const DesktopUpdateStatus&) = default;
};

// The answer while an install runs: available, checked and installing, "Update available.".
DesktopUpdateStatus install_running_status();
// Compact JSON text in the declared member order: the page's answer and, read back as a value, the
// engine's reply.
std::string encode_update_status(const DesktopUpdateStatus& status);

// What the install needs of crash recovery and of the engine host. Each hook left empty, and every hook
// while none are registered, takes its default: no supervisor work (a hand-off succeeds, a re-arm arms
// nothing and succeeds) and no engine to stop or start.
struct UpdateInstallHooks {
  // Writes the intent "update_handoff", lets the supervisor end (killing it when it does not) and
  // removes its history. Runs on the blocking pool; the handle stays the caller's.
  std::function<Status(CrashSupervisorHandle& handle)> hand_off_crash_supervisor;
  // Writes the intent "armed" again after a failed hand-off; its error is not reported.
  std::function<Status(CrashSupervisorHandle& handle)> write_armed_intent;
  // Arms a new supervisor and stores its handle in `crash_supervisor_slot`, replacing any handle there.
  std::function<Status(const shell::App& app, DesktopState& state)> rearm_crash_recovery;
  // Stops the desktop engine; returns when it has stopped or the wait has ended.
  std::function<void(const shell::App& app)> stop_desktop_engine;
  // Starts the desktop engine again after an installer that could not be started.
  std::function<void(const shell::App& app)> start_desktop_engine;
};

// Registers the hooks with the application (once, at set-up; the first registration stays).
bool register_update_install_hooks(const shell::App& app, UpdateInstallHooks hooks);
// The registered hooks with the defaults filled in.
UpdateInstallHooks update_install_hooks(const shell::App& app);

// The check: the install-running answer while an install runs, else one request to the update
// endpoint; `pending_update` then holds what it found (also when it found nothing).
Result<DesktopUpdateStatus> run_engine_update_check(const shell::App& app, DesktopState& state);
// The install of the pending update. On success the client ends with exit code 0 and this does not
// return; every failure is one sentence and leaves the update pending again.
Result<DesktopUpdateStatus> run_engine_update_install(const shell::App& app, DesktopState& state);

// The page commands' bodies ("state"): the status as compact JSON, or the sentence to reject with. The
// work runs on the blocking pool; the awaiting task holds no worker of the runtime.
asio::awaitable<Result<std::string>> run_desktop_update_check(shell::CommandCall& call);
asio::awaitable<Result<std::string>> run_desktop_update_install(shell::CommandCall& call);

// The parts of the check, for the engine host and tests.
Result<bool> update_install_running(DesktopState& state);
Result<Url> desktop_update_endpoint();
Result<bool> check_for_desktop_update(const shell::App& app, DesktopState& state);
// The updater's before-exit hook: stops the desktop engine, any number of times.
std::function<void()> stop_engine_before_exit(shell::App app);

}  // namespace zvk

#pragma once

// Signed self-updates: the update check and the install, for the page's commands and for the engine's
// requests. The client reaches the update work through this header only; the update work reaches the
// client only through what the client hands it (UpdateClient).
//
// Threads: every operation here blocks its caller on the network, a child process or the blocking pool;
// call it from a task of the async runtime or from a worker thread, never from the main thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "recovery/recovery.h"
#include "shell/app.h"
#include "support/poisonable.h"
#include "support/result.h"
#include "support/url.h"
#include "updates/pending_update.h"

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
// The answer as one record, members in declared order: what the page's answer and the engine's reply
// are both written from. A message that is not UTF-8 goes in with U+FFFD for each ill-formed sequence.
nlohmann::ordered_json update_status_record(const DesktopUpdateStatus& status);
// The record's compact JSON.
std::string encode_update_status(const DesktopUpdateStatus& status);

// What the update work is given by the client: the three members of its state that the updater keeps
// (references; the caller keeps the state alive while the work runs), the engine host, and crash recovery.
struct UpdateClient {
  Poisonable<std::optional<PendingUpdate>>& pending_update;
  Poisonable<bool>& update_installing;
  CrashSupervisorSlot& crash_supervisor_slot;
  // The web origin without trailing "/", resolved afresh at each check (the client's resolve_web_url).
  std::function<Result<std::string>()> web_origin;
  // Stops the desktop engine; returns when it has stopped or the wait has ended; any number of times.
  // Empty: there is no engine to stop.
  std::function<void(const shell::App& app)> stop_engine;
  // Starts the desktop engine again after an installer that could not be started. Empty: none.
  std::function<void(const shell::App& app)> start_engine;
  UpdateCrashRecovery recovery;
};

// The check: the install-running answer while an install runs, else one request to the update
// endpoint; `pending_update` then holds what it found (also when it found nothing).
Result<DesktopUpdateStatus> run_engine_update_check(const shell::App& app, const UpdateClient& client);
// The install of the pending update. On success the client ends with exit code 0 and this does not
// return; every failure is one sentence and leaves the update pending again.
Result<DesktopUpdateStatus> run_engine_update_install(const shell::App& app, const UpdateClient& client);

// The parts of the check, for the engine host and tests.
Result<bool> update_install_running(const UpdateClient& client);
// The update endpoint of the web origin `web_url`.
Result<Url> desktop_update_endpoint(std::string web_url);
Result<bool> check_for_desktop_update(const shell::App& app, const UpdateClient& client);

}  // namespace zvk

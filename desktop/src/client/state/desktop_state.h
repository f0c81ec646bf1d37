#pragma once

// DesktopState: the client's one piece of shared mutable state. Ten independent members, each behind its
// own lock; no operation holds two of these locks at once, and none holds one across a network wait or a
// sleep. It is registered once with the shell's managed-state registry and never replaced.

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "client/state/desktop_settings.h"
#include "client/state/pending_desktop_login.h"
#include "client/state/runtime_watchdog_record.h"
#include "client/state/tray_check_items.h"
#include "recovery/recovery.h"
#include "shell/app.h"
#include "shell/command.h"
#include "support/clock.h"
#include "support/poisonable.h"
#include "updates/pending_update.h"

namespace zvk {

// The sentences an operation reports when it meets a member's poisoned lock. `sign_in_window`,
// `quit_requested` and `maximize_pending` have none: their owners go on without one. The update members'
// sentences are the updater's (updates/pending_update.h).
inline constexpr std::string_view kWatchdogRecordUnavailable = "Desktop runtime watchdog lock is unavailable";
inline constexpr std::string_view kTrayItemsUnavailable = "Desktop tray menu lock is unavailable";
inline constexpr std::string_view kPendingLoginUnavailable = "Desktop login state lock is unavailable";
inline constexpr std::string_view kDesktopSettingsUnavailable = "Desktop settings lock is unavailable";
inline constexpr std::string_view kCrashSupervisorSlotUnavailable = kCrashSupervisorStateUnavailable;

struct DesktopState {
  static constexpr std::string_view kManagedTypeName = "zvk_quorvel_desktop::DesktopState";

  // `settings` are those the set-up hook loaded; `maximize_pending` is true only when the client starts
  // hidden and the saved state of window "main" is maximized.
  DesktopState(DesktopSettings settings, bool maximize_pending_at_start)
      : desktop_settings(std::move(settings)), maximize_pending(maximize_pending_at_start) {}

  Poisonable<RuntimeWatchdogRecord> watchdog_record;
  Poisonable<std::optional<PendingUpdate>> pending_update;
  Poisonable<std::optional<TrayCheckItems>> tray_items;
  Poisonable<std::optional<PendingDesktopLogin>> pending_login;
  Poisonable<DesktopSettings> desktop_settings;
  CrashSupervisorSlot crash_supervisor_slot;
  Poisonable<std::optional<MonotonicInstant>> sign_in_window;
  Poisonable<bool> quit_requested{false};
  Poisonable<bool> update_installing{false};
  Poisonable<bool> maximize_pending;
};

// Hands the value to the shell's managed-state registry. The first value registered stays; a later one
// is discarded (false).
bool register_desktop_state(const shell::App& app, std::shared_ptr<DesktopState> state);

// The registered DesktopState. The set-up hook takes it once and hands it to the subsystems that keep it;
// a command body gets it as its argument `state` (below). Before the set-up hook registered it: the
// shell's text "state() called before manage() for zvk_quorvel_desktop::DesktopState"; a caller that can
// go on without the state takes `desktop_state(app).value_or(nullptr)`.
Result<std::shared_ptr<DesktopState>> desktop_state(const shell::App& app);

// The same for a command's argument "state": before registration "state not managed for argument
// `state` of command `<command>`: " and the shell's text.
Result<std::shared_ptr<DesktopState>> desktop_state(const shell::CommandCall& call);

}  // namespace zvk

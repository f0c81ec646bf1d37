/*
 * Keeps the install hooks in the app's managed state. Reading them back puts a no-op in place of
 * each hook that is unregistered or empty, so callers can invoke every hook without checking it.
 */
#include <memory>

#include "updates/updates.h"

namespace zvk {

bool register_update_install_hooks(const shell::App& app, UpdateInstallHooks hooks) {
  return app.manage(std::make_shared<UpdateInstallHooks>(std::move(hooks)));
}

UpdateInstallHooks update_install_hooks(const shell::App& app) {
  UpdateInstallHooks hooks;
  // The registered hooks are copied, so filling in defaults never changes the stored set.
  if (auto registered = app.try_state<UpdateInstallHooks>()) hooks = *registered;
  if (!hooks.hand_off_crash_supervisor)
    hooks.hand_off_crash_supervisor = [](CrashSupervisorHandle&) { return Status(); };
  if (!hooks.write_armed_intent) hooks.write_armed_intent = [](CrashSupervisorHandle&) { return Status(); };
  if (!hooks.rearm_crash_recovery)
    hooks.rearm_crash_recovery = [](const shell::App&, DesktopState&) { return Status(); };
  if (!hooks.stop_desktop_engine) hooks.stop_desktop_engine = [](const shell::App&) {};
  if (!hooks.start_desktop_engine) hooks.start_desktop_engine = [](const shell::App&) {};
  return hooks;
}

std::function<void()> stop_engine_before_exit(shell::App app) {
  // The hooks are looked up each time the function runs, so a registration made after this call
  // still takes effect.
  return [app = std::move(app)] { update_install_hooks(app).stop_desktop_engine(app); };
}

}  // namespace zvk

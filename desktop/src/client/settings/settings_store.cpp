#include "client/settings/settings_store.h"

#include <atomic>
#include <mutex>

#include "support/files.h"

#include "client/routes/routes.h"
#include "client/settings/settings_listeners.h"
#include "context/platform_identity.h"
#include "shell/plugins/plugins.h"
#include "shell/runtime.h"
#include "shell/window.h"
#include "support/console.h"

namespace zvk {

namespace {

// The save turn of the settings file. Not a DesktopState member: it orders the writers of the file,
// while the settings lock orders the changes in memory.
std::mutex& save_turn() {
  static std::mutex turn;
  return turn;
}

// The settings file the start found and could not read. The settings in memory are the defaults then,
// and the first save would replace the user's file with them: it is kept aside first.
struct UnreadSettingsFile {
  static constexpr std::string_view kManagedTypeName = "zvk_quorvel_desktop::UnreadSettingsFile";
  std::atomic<bool> waiting{true};
};

// In the save turn, before the save replaces the file.
Status keep_unread_file(const shell::App& app, const std::filesystem::path& path) {
  std::shared_ptr<UnreadSettingsFile> unread = app.try_state<UnreadSettingsFile>();
  if (!unread || !unread->waiting.exchange(false)) return ok_status();
  auto kept = keep_unreadable_settings_file(path);
  if (!kept) {
    unread->waiting = true;  // the next save tries again; nothing replaces the file before
    return Error::caused("Unable to write desktop settings", kept.error());
  }
  if (*kept)
    write_stderr_line("ZVK Quorvel could not read its settings file and kept it as " + (*kept)->string());
  return ok_status();
}

Status save_in_turn(const shell::App& app, const DesktopSettings& settings) {
  ZVK_TRY_ASSIGN(std::filesystem::path path, desktop_settings_path(app));
  ZVK_TRY(keep_unread_file(app, path));
  return write_desktop_settings_file(path, settings);
}

std::string start_at_login_action(bool enable) {
  return std::string(enable ? "Unable to enable " : "Unable to disable ") +
         std::string(platform::kStartAtLoginLabel);
}

Status keep_start_at_login(const shell::App& app, bool enable) {
  auto* autostart = app.plugin<shell::AutostartPlugin>();
  if (autostart == nullptr) {
    return Error::caused(start_at_login_action(enable), "the start-at-login plug-in is not registered");
  }
  Status done = enable ? autostart->enable() : autostart->disable();
  if (!done) return Error::caused(start_at_login_action(enable), done.error());
  return ok_status();
}

// The settings as they stand now; `copy` (the settings a caller has just changed) stands in only when
// the settings lock is poisoned.
DesktopSettings newest_or(DesktopState& state, const DesktopSettings& copy) {
  auto locked = state.desktop_settings.lock();
  if (locked.poisoned) return copy;
  return *locked.guard;
}

// What follows a patch: the start-at-login entry (when the patch names it), the file and the listeners,
// which change the tray menu and the open pages. Main thread: the entry and the tray belong to it, and it
// runs these one patch after the other, each following the settings as they stand when it runs, so that
// two patches made at once on two threads end with the newer one everywhere.
Status keep_newest(const shell::App& app, DesktopState& state, const DesktopSettings& copy,
                   bool start_at_login) {
  if (!app.runtime().on_main_thread()) return Error(std::string(kSettingsKeptOffMain));
  if (start_at_login) ZVK_TRY(keep_start_at_login(app, newest_or(state, copy).startWithWindows));
  ZVK_TRY(save_newest_desktop_settings(app, state, copy));
  return announce_settings_change(app, state, newest_or(state, copy));
}

// A patch made on another thread (an engine request's) has what follows it run on the main thread,
// waited for with the main thread's bound.
Status keep_newest_on_main(const shell::App& app, DesktopState& state, const DesktopSettings& copy,
                           bool start_at_login) {
  if (app.runtime().on_main_thread()) return keep_newest(app, state, copy, start_at_login);
  // The job may still run after the wait gave up: it holds the state it touches, which it can only when
  // that is the application's own.
  std::shared_ptr<DesktopState> held = app.try_state<DesktopState>();
  if (held.get() != &state) return Error(std::string(kSettingsKeptOffMain));
  Status kept = app.runtime().run_on_main(
      [app, held, copy, start_at_login]() { return keep_newest(app, *held, copy, start_at_login); });
  if (!kept) return Error::caused("Unable to keep desktop settings", kept.error());
  return ok_status();
}

}  // namespace

Result<std::filesystem::path> desktop_settings_path(const shell::App& app) {
  const std::filesystem::path& folder = app.paths().app_config_dir;
  if (folder.empty()) {
    return Error::caused("Unable to resolve desktop settings directory",
                         "the application configuration folder is unknown");
  }
  return folder / kDesktopSettingsFileName;
}

DesktopSettings load_desktop_settings(const shell::App& app) {
  auto path = desktop_settings_path(app);
  if (!path) return DesktopSettings{};
  // Saves cut short by a kill leave their temporary files beside the settings (and the window state);
  // the start is where nothing of this process writes there yet. The user's own files there stay.
  OwnTemporaries own;
  own.is_own_file = [](std::string_view name) {
    return name == kDesktopSettingsFileName || name == shell::kWindowStateFile;
  };
  (void)remove_abandoned_temporaries(path->parent_path(), own);
  SettingsFileReading reading = read_desktop_settings_file_reading(*path);
  if (reading.unread) app.manage(std::make_shared<UnreadSettingsFile>());
  return std::move(reading.settings);
}

Status save_newest_desktop_settings(const shell::App& app, DesktopState& state, const DesktopSettings& copy) {
  std::lock_guard turn(save_turn());
  return save_in_turn(app, newest_or(state, copy));
}

Result<DesktopSettings> apply_settings_patch(shell::App app, DesktopState& state,
                                             const DesktopSettingsPatch& patch) {
  DesktopSettings copy;
  {
    ZVK_TRY_ASSIGN(auto settings, state.desktop_settings.lock_or(kDesktopSettingsUnavailable));
    patch_desktop_settings(*settings, patch);
    copy = *settings;
  }
  ZVK_TRY(keep_newest_on_main(app, state, copy, patch.startWithWindows.has_value()));
  return copy;
}

Result<DesktopSettings> read_desktop_settings(DesktopState& state) {
  ZVK_TRY_ASSIGN(auto settings, state.desktop_settings.lock_or(kDesktopSettingsUnavailable));
  return *settings;
}

DesktopSettings desktop_settings_or_defaults(DesktopState& state) {
  auto locked = state.desktop_settings.lock();
  if (locked.poisoned) return DesktopSettings{};
  return *locked.guard;
}

std::string remembered_route(DesktopState& state) {
  auto locked = state.desktop_settings.lock();
  if (!locked.poisoned) {
    if (auto route = normalize_route(locked.guard->lastRoute)) return *route;
  }
  return std::string(kDefaultRoute);
}

Status remember_route(const shell::App& app, DesktopState& state, const std::string& route) {
  DesktopSettings copy;
  {
    ZVK_TRY_ASSIGN(auto settings, state.desktop_settings.lock_or(kDesktopSettingsUnavailable));
    if (settings->lastRoute == route) return ok_status();
    settings->lastRoute = route;
    copy = *settings;
  }
  return save_newest_desktop_settings(app, state, copy);
}

Result<DesktopSettingsInfo> desktop_settings_get(DesktopState& state) {
  ZVK_TRY_ASSIGN(DesktopSettings settings, read_desktop_settings(state));
  DesktopSettings switches{settings.startWithWindows, settings.startMinimized, settings.closeToTray, {}};
  return make_desktop_settings_info(switches);
}

Result<DesktopSettingsInfo> desktop_settings_set(shell::App app, DesktopState& state,
                                                 const DesktopSettingsPatch& patch) {
  ZVK_TRY_ASSIGN(DesktopSettings settings, apply_settings_patch(std::move(app), state, patch));
  return make_desktop_settings_info(settings);
}

void send_settings_changed(const shell::App& app, const DesktopSettingsInfo& info) {
  const std::string script = settings_changed_script(info);
  for (const auto& window : app.windows())
    window->evaluate_script(script);
}

Status send_settings_changed_to_pages(const shell::App& app, DesktopState&, const DesktopSettings& settings) {
  send_settings_changed(app, make_desktop_settings_info(settings));
  return ok_status();
}

}  // namespace zvk

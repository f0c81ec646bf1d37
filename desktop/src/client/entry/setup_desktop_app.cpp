#include "client/entry/setup_desktop_app.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "client/commands/page_bridge.h"
#include "client/entry/engine_manifest_check_link.h"
#include "client/entry/engine_request_services.h"
#include "client/navigation/navigation_handlers.h"
#include "client/navigation/navigation_policy.h"
#include "client/page/loopback_capability.h"
#include "client/page/origins.h"
#include "client/settings/settings_listeners.h"
#include "client/settings/settings_store.h"
#include "client/signin/deep_links.h"
#include "client/state/desktop_state.h"
#include "client/tray/tray_icon.h"
#include "client/watchdog/runtime_watchdog.h"
#include "client/window/main_window.h"
#include "client/window/web_process_recovery.h"
#include "engine/engine.h"
#include "recovery/recovery.h"
#include "shell/authority.h"
#include "shell/local_scheme.h"
#include "shell/plugins.h"
#include "shell/runtime.h"
#include "shell/window.h"
#include "support/startup_trace.h"
#include "updates/updates.h"

namespace zvk {

namespace {

constexpr std::string_view kMainWindowTitle = "ZVK Quorvel | Model-Driven Trading Suite";
constexpr shell::Rgba kBackground{5, 19, 18, 255};

Result<std::shared_ptr<shell::Window>> create_main_window(const shell::App& app, bool start_hidden,
                                                          const NavigationPolicy& policy) {
  return shell::WindowBuilder(app, std::string(kMainWindowLabel), main_window_start_url())
      .initialization_script(std::string(DESKTOP_BRIDGE_SCRIPT))
      .title(std::string(kMainWindowTitle))
      .inner_size(1440, 960)
      .min_inner_size(1024, 720)
      .resizable(true)
      .decorations(true)
      .visible(!start_hidden)
      .theme(shell::Theme::Dark)
      .background_color(kBackground)
      .webview_background_color(kBackground)
      .on_document_title_changed(sync_window_title)
      // The handlers reach the application through the window: a handle held here would keep the
      // application alive from inside its own window.
      .on_navigation([policy](shell::Window& window, const Url& url) {
        return handle_navigation(window.app(), policy, url);
      })
      .on_new_window(
          [](shell::Window& window, const Url& url) { return handle_new_window(window.app(), url); })
      .on_page_load([policy](shell::Window& window, const shell::PageLoad& load) {
        handle_page_load(window.app(), policy, window, load);
      })
      .build();
}

void finish_main_window(const shell::App& app, bool start_hidden) {
  auto window = app.get_window(kMainWindowLabel);
  if (!window) return;
  if (auto* window_state = app.plugin<shell::WindowStatePlugin>()) {
    shell::StateFlags kinds;
    kinds.size = kinds.position = kinds.decorations = kinds.fullscreen = true;
    kinds.maximized = !start_hidden;
    (void)window_state->restore_state(*window, kinds);
  }
  (void)window->set_theme(shell::Theme::Dark);
  install_page_bridge(*window);
  window->on_window_event(
      [app](shell::Window& main, shell::WindowEvent& event) { handle_main_window_event(app, main, event); });
  window->on_window_event([app, recovery = std::make_shared<WebProcessRecovery>()](
                              shell::Window&, shell::WindowEvent& event) { recovery->handle(app, event); });
}

void report_crash_recovery_unavailable(const Error& error) {
  std::string line = "ZVK Quorvel native crash recovery is unavailable: " + error.sentence() + "\n";
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

// Crash recovery is armed on the blocking pool: the supervisor (a process of this same executable)
// takes longer to start and confirm than the rest of set-up, and the window's web process waits for
// this thread meanwhile. The job holds the crash-supervisor slot's lock from before the supervisor
// starts until it has confirmed (at most about 5 s), so whoever reads the slot after set-up (the first
// desktop_info, a quit, an update) finds what a set-up that waited would have left there. Set-up itself
// waits only for the start, so that a supervisor that cannot start is reported before set-up ends.
class DesktopCrashRecoveryArming {
 public:
  explicit DesktopCrashRecoveryArming(const shell::App& app) : progress_(std::make_shared<Progress>()) {
    auto plan = plan_crash_recovery(app);
    if (!plan) {
      report_crash_recovery_unavailable(plan.error());
      progress_->started = true;
      return;
    }
    auto state = desktop_state(app).value_or(nullptr);
    app.runtime().spawn_blocking([progress = progress_, state = std::move(state),
                                  plan = std::move(plan).value()]() mutable { arm(*progress, state, plan); });
  }
  DesktopCrashRecoveryArming(const DesktopCrashRecoveryArming&) = delete;
  DesktopCrashRecoveryArming& operator=(const DesktopCrashRecoveryArming&) = delete;
  ~DesktopCrashRecoveryArming() { (void)wait_started(); }

  // Until the supervisor has started or failed to; "Desktop crash supervisor state is unavailable" for
  // a poisoned slot, with no supervisor started.
  Status wait_started() {
    std::unique_lock lock(progress_->mutex);
    // Bounded: the job starts at once (the blocking pool has threads to spare at set-up) and spawning
    // does not wait for the child.
    progress_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return progress_->started; });
    if (progress_->poisoned) return Error(std::string(kCrashSupervisorStateUnavailable));
    return ok_status();
  }

 private:
  struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool poisoned = false;
  };

  static void arm(Progress& progress, const std::shared_ptr<DesktopState>& state, const ArmingPlan& plan) {
    std::optional<CrashSupervisorSlot::Guard> slot;
    bool poisoned = false;
    if (state) {
      auto locked = state->crash_supervisor_slot.lock();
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
    // Without a DesktopState the handle is released; its supervisor runs on.
    if (slot) **slot = std::move(handle).value();
  }

  std::shared_ptr<Progress> progress_;
};

// The install reaches crash recovery and the engine host through these.
void register_desktop_update_install_hooks(const shell::App& app) {
  UpdateInstallHooks hooks;
  hooks.hand_off_crash_supervisor = [](CrashSupervisorHandle& handle) {
    return hand_off_crash_supervisor(handle);
  };
  hooks.write_armed_intent = [](CrashSupervisorHandle& handle) {
    return write_recovery_intent(handle, RecoveryIntent::Armed);
  };
  hooks.rearm_crash_recovery = [](const shell::App& app, DesktopState& state) {
    return rearm_crash_recovery(app, state.crash_supervisor_slot);
  };
  hooks.stop_desktop_engine = [](const shell::App& app) { stop_desktop_engine(app); };
  hooks.start_desktop_engine = [](const shell::App& app) {
    if (auto host = app.try_state<EngineHost>()) start_engine_host(host);
  };
  register_update_install_hooks(app, std::move(hooks));
}

}  // namespace

void register_desktop_settings_listeners(const shell::App& app) {
  register_settings_listeners(app, {refresh_tray_menu, send_settings_changed_to_pages});
}

std::string main_window_start_url() {
  return shell::local_page_url("index.html");
}

bool decide_start_hidden(const std::vector<std::string>& args, bool start_minimized) {
  bool launched_minimized = false;
  for (const auto& arg : args) {
    if (arg == "--autostart" || arg == "--start-minimized") launched_minimized = true;
  }
  return launched_minimized && start_minimized;
}

Status setup_desktop_app(shell::App app) {
  // 1. Settings, and 2. the start-hidden decision.
  DesktopSettings settings = load_desktop_settings(app);
  const bool start_hidden = decide_start_hidden(app.args(), settings.startMinimized);

  // 3. The saved maximize waits for the first show when the window starts hidden.
  const bool maximize_pending = start_hidden && read_saved_maximized(app);

  // 4. DesktopState; an earlier registration stays.
  register_desktop_state(app, std::make_shared<DesktopState>(std::move(settings), maximize_pending));
  register_desktop_settings_listeners(app);
  register_desktop_services_for_engine(app);
  startup_mark("settings and state");

  // 5. Crash recovery: a failure prints one line and set-up goes on without a supervisor.
  DesktopCrashRecoveryArming crash_recovery(app);
  startup_mark("crash recovery arming");
  // 6. The runtime watchdog, before any window exists.
  app.runtime().spawn(run_runtime_watchdog(app));

  // 7. A loopback web origin may call the desktop commands from window "main".
  if (auto capability = build_loopback_capability()) ZVK_TRY(app.authority().add_capability(*capability));

  // 8. The navigation policy, copied into the window's handlers.
  const NavigationPolicy policy = build_navigation_policy();
  startup_mark("watchdog, grant and policy");

  // 9. Window "main".
  ZVK_TRY(create_main_window(app, start_hidden, policy));
  startup_mark("main window");

  // 10. The tray icon "main".
  ZVK_TRY(create_tray(app));
  startup_mark("tray");

  // 11. Origins and the engine host: an invalid web origin ends set-up after the window exists. The
  // host is started before it is registered, so an engine command that comes earlier is refused.
  ZVK_TRY_ASSIGN(std::string web, resolve_web_url());
  std::string api = resolve_api_url(web);
  ZVK_TRY_ASSIGN(auto engine, create_engine_host(app, std::move(web), std::move(api)));
  start_engine_host(engine);
  manage_engine_host(app, engine);
  register_engine_manifest_check(app, std::move(engine));
  register_desktop_update_install_hooks(app);
  startup_mark("engine host started");

  // 12. Deep links present at start, and the listener of new ones.
  take_deep_links(app);
  startup_mark("deep links");

  // 13. Window "main": saved state, theme, the bridge in the page already loaded, the close rule.
  finish_main_window(app, start_hidden);
  startup_mark("main window finished");
  ZVK_TRY(crash_recovery.wait_started());
  startup_mark("crash supervisor started");
  return ok_status();
}

}  // namespace zvk

#include "client/entry/setup_desktop_app.h"

#include <memory>

#include "client/commands/page_bridge.h"
#include "client/entry/engine_request_services.h"
#include "client/navigation/downloads.h"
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
#include "shell/plugins/plugins.h"
#include "shell/runtime.h"
#include "shell/window.h"
#include "support/startup_trace.h"

namespace zvk {

namespace {

constexpr std::string_view kMainWindowTitle = "ZVK Quorvel | Model-Driven Trading Suite";
constexpr shell::Rgba kBackground{5, 19, 18, 255};

Result<std::shared_ptr<shell::Window>> create_main_window(const shell::App& app,
                                                          const std::shared_ptr<DesktopState>& state,
                                                          bool start_hidden, const NavigationPolicy& policy) {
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
      .on_navigation([state, policy](shell::Window& window, const Url& url) {
        return handle_navigation(window.app(), state.get(), policy, url);
      })
      .on_new_window(
          [](shell::Window& window, const Url& url) { return handle_new_window(window.app(), url); })
      .on_navigation_query([state, policy](shell::Window&, const Url& url) {
        return query_navigation(state.get(), policy, url);
      })
      .on_page_load([state, policy, failures = std::make_shared<LoadFailures>()](
                        shell::Window& window, const shell::PageLoad& load) {
        handle_page_load(window.app(), state.get(), policy, window, load, failures.get());
      })
      .on_download([policy](shell::Window&, const shell::DownloadRequest& request) {
        return handle_download(policy, request);
      })
      .on_download_saved(
          [](shell::Window& window, const std::string& path) { announce_download(window.app(), path); })
      .build();
}

void finish_main_window(const shell::App& app, const std::shared_ptr<DesktopState>& state,
                        bool start_hidden) {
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
  window->on_window_event([app, state](shell::Window& main, shell::WindowEvent& event) {
    handle_main_window_event(app, state.get(), main, event);
  });
  window->on_window_event([app, recovery = std::make_shared<WebProcessRecovery>(state)](
                              shell::Window&, shell::WindowEvent& event) { recovery->handle(app, event); });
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
  // Settings, and whether the window starts hidden.
  DesktopSettings settings = load_desktop_settings(app);
  const bool start_hidden = decide_start_hidden(app.args(), settings.startMinimized);

  // The saved maximize waits for the first show when the window starts hidden.
  const bool maximize_pending = start_hidden && read_saved_maximized(app);

  // DesktopState; an earlier registration stays. It is handed from here to the subsystems that keep it.
  register_desktop_state(app, std::make_shared<DesktopState>(std::move(settings), maximize_pending));
  register_desktop_settings_listeners(app);
  std::shared_ptr<DesktopState> state = desktop_state(app).value_or(nullptr);
  startup_mark("settings and state");

  // Crash recovery: a failure prints one line and set-up goes on without a supervisor.
  CrashRecoveryArming crash_recovery(
      app, state ? std::shared_ptr<CrashSupervisorSlot>(state, &state->crash_supervisor_slot) : nullptr);
  startup_mark("crash recovery arming");
  // The runtime watchdog, before any window exists.
  app.runtime().spawn(run_runtime_watchdog(app, state));

  // A loopback web origin may call the desktop commands from window "main".
  if (auto capability = build_loopback_capability()) ZVK_TRY(app.authority().add_capability(*capability));

  // The navigation policy, copied into the window's handlers.
  const NavigationPolicy policy = build_navigation_policy();
  startup_mark("watchdog, grant and policy");

  // Window "main".
  ZVK_TRY(create_main_window(app, state, start_hidden, policy));
  startup_mark("main window");

  // The tray icon "main".
  ZVK_TRY(create_tray(app, state));
  startup_mark("tray");

  // Origins and the engine host: an invalid web origin ends set-up after the window exists. The
  // host is started before it is registered, so an engine command that comes earlier is refused.
  ZVK_TRY_ASSIGN(std::string web, resolve_web_url());
  std::string api = resolve_api_url(web);
  ZVK_TRY_ASSIGN(auto engine,
                 create_engine_host(app, std::move(web), std::move(api), desktop_services_for_engine(app)));
  start_engine_host(engine);
  manage_engine_host(app, std::move(engine));
  startup_mark("engine host started");

  // Deep links present at start, and the listener of new ones.
  take_deep_links(app, state);
  startup_mark("deep links");

  // Window "main" finished: saved state, theme, the bridge in the page already loaded, the close rule.
  finish_main_window(app, state, start_hidden);
  startup_mark("main window finished");
  ZVK_TRY(crash_recovery.wait_started());
  startup_mark("crash supervisor started");
  return ok_status();
}

}  // namespace zvk

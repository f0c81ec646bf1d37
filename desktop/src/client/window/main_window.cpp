/*
 * Carries out the main window's close rule and its show, hide and quit operations, and carries a
 * pending maximize across a start with a hidden window. The close handler reads the shared quit
 * flag and the closeToTray setting, asks decide_close, and then lets the close go on, quits or
 * hides. desktop_window_quit sets that same flag, so later closes pass. The maximize_pending flag
 * is taken once by the first show, or saved into the window-state plug-in at exit if no show took
 * it.
 */
#include "client/window/main_window.h"

#include "client/settings/settings_store.h"
#include "client/state/desktop_state.h"
#include "client/state/main_tray.h"
#include "recovery/recovery.h"
#include "shell/plugins/plugins.h"
#include "support/console.h"
#include "support/text.h"

namespace zvk {

CloseDecision decide_close(bool quit_requested, bool close_to_tray, bool tray_shown) {
  if (quit_requested || !close_to_tray) return CloseDecision::Close;
  return tray_shown ? CloseDecision::HideToTray : CloseDecision::Quit;
}

void handle_main_window_event(const shell::App& app, DesktopState* state, shell::Window& window,
                              shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested || !state) return;
  bool quitting = false;
  {
    auto locked = state->quit_requested.lock();
    // A poisoned quit flag reads as not quitting, so the close still follows the tray rule.
    if (!locked.poisoned) quitting = *locked.guard;
  }
  const bool close_to_tray = desktop_settings_or_defaults(*state).closeToTray;
  switch (decide_close(quitting, close_to_tray, main_tray_shown(app))) {
    case CloseDecision::Close:
      // Returning without setting prevent_close lets the window close.
      return;
    case CloseDecision::Quit:
      // As the tray's quit: the flag, the clean-exit intent, the end with 0; the close itself goes ahead.
      // The flag set here lets every later close through, so the line is said once.
      write_stderr_line(kNoTrayHostLine);
      desktop_window_quit(app);
      return;
    case CloseDecision::HideToTray:
      // prevent_close keeps the window alive, and hiding it leaves the tray icon as the way back.
      event.prevent_close = true;
      (void)window.hide();
      return;
  }
}

void sync_window_title(shell::Window& window, const std::string& title) {
  std::string_view trimmed = trim_white_space(title);
  // A blank title leaves the current title in place; otherwise the trimmed text is set.
  if (!trimmed.empty()) (void)window.set_title(std::string(trimmed));
}

void show_main_window(const shell::App& app) {
  auto window = app.get_window(kMainWindowLabel);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  restore_pending_maximize(app, *window);
  (void)window->set_focus();
}

void desktop_window_open(const shell::App& app) {
  show_main_window(app);
}

void desktop_window_hide_to_tray(const shell::App& app) {
  if (auto window = app.get_window(kMainWindowLabel)) (void)window->hide();
}

void desktop_window_quit(const shell::App& app) {
  // Without a state the app still exits with 0, only without setting the flag or recording the
  // intent.
  if (auto state = desktop_state(app).value_or(nullptr)) {
    {
      auto locked = state->quit_requested.lock();
      // Set before exiting, so the close events that follow pass the close rule.
      if (!locked.poisoned) *locked.guard = true;
    }
    record_recovery_intent(state->crash_supervisor_slot, RecoveryIntent::CleanExit);
  }
  app.exit(0);
}

void restore_pending_maximize(const shell::App& app, shell::Window& window) {
  auto state = desktop_state(app).value_or(nullptr);
  if (!state) return;
  bool pending = false;
  {
    auto locked = state->maximize_pending.lock();
    if (locked.poisoned) return;
    // std::exchange clears the flag under the lock, so of two callers only one restores the
    // maximize.
    pending = std::exchange(*locked.guard, false);
  }
  if (!pending) return;
  if (auto* window_state = app.plugin<shell::WindowStatePlugin>()) {
    shell::StateFlags maximized_only;
    // Only the maximized flag is set in the restore mask.
    maximized_only.maximized = true;
    (void)window_state->restore_state(window, maximized_only);
  }
}

bool read_saved_maximized(const shell::App& app) {
  auto* window_state = app.plugin<shell::WindowStatePlugin>();
  return window_state != nullptr && window_state->saved_maximized(kMainWindowLabel);
}

void persist_pending_maximize(const shell::App& app, DesktopState* state) {
  if (!state) return;
  {
    auto locked = state->maximize_pending.lock();
    // The lock is released before the plug-in saves. Nothing is saved when the flag is poisoned or
    // a show has already taken it.
    if (locked.poisoned || !*locked.guard) return;
  }
  if (auto* window_state = app.plugin<shell::WindowStatePlugin>())
    window_state->save_maximized(kMainWindowLabel);
}

}  // namespace zvk

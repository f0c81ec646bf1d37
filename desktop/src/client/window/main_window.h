#pragma once

// What the client does with window "main" once it exists: the close rule (hide to the tray unless
// quitting, closeToTray is off or no tray host shows the tray icon), show, hide and quit, and the pending
// maximize across a hidden start. None of these report a failure: the window operations are best effort.

#include <string>
#include <string_view>

#include "client/state/desktop_state.h"
#include "context/static_config.h"
#include "shell/app.h"
#include "shell/window.h"

namespace zvk {

// What the close rule decides for a close request.
enum class CloseDecision { Close, HideToTray, Quit };
// Quitting, or closeToTray off, lets the close go ahead. Otherwise the window hides in the tray while a
// tray host shows the tray icon; without one nothing could bring the window back, so the close quits.
CloseDecision decide_close(bool quit_requested, bool close_to_tray, bool tray_shown);

// Said once, when a close quits for want of a tray host.
inline constexpr std::string_view kNoTrayHostLine =
    "ZVK Quorvel: no tray host is running (nothing owns org.kde.StatusNotifierWatcher on the session bus), "
    "so closing the window quits instead of keeping the client in the tray";

// The event handler of window "main" (main thread), with the quit flag and settings of `state`; without
// one it lets every close through.
void handle_main_window_event(const shell::App& app, DesktopState* state, shell::Window& window,
                              shell::WindowEvent& event);

// The document-title handler: a title that is not blank becomes the window's title.
void sync_window_title(shell::Window& window, const std::string& title);

void show_main_window(const shell::App& app);
void desktop_window_open(const shell::App& app);
void desktop_window_hide_to_tray(const shell::App& app);
// Sets the quit flag, records the clean-exit intent with a crash supervisor, and ends the loop with 0.
void desktop_window_quit(const shell::App& app);

// Takes the pending maximize (exactly one caller gets it) and, when it was pending, restores the
// window's saved maximized state alone.
void restore_pending_maximize(const shell::App& app, shell::Window& window);

// The saved maximized flag of "main" in the window-state plug-in's file; false when there is none.
bool read_saved_maximized(const shell::App& app);
// At exit, while the maximize of `state` is still pending: the window-state plug-in saves "main" as
// maximized. Without a state nothing is pending.
void persist_pending_maximize(const shell::App& app, DesktopState* state);

}  // namespace zvk

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/plugin.h"
#include "shell/window.h"

namespace zvk::shell {

// Window state: saves the kinds chosen of every window into ".window-state.json" in the application's
// configuration folder, and restores them when a window is created, unless the window is excluded from
// the automatic restore. It saves once moves, resizes and maximize or full-screen changes have stopped
// for kWindowStateSaveDelay (a drag writes the file once), at the exit request (which drops a save still
// waiting, so nothing the exit leaves in the file is overwritten later), and on demand.
//
// A hidden window is saved as it was when last seen on screen (a hidden GTK window reports a stale
// position); a window not seen on screen since the start keeps the entry the file has for it.
struct StateFlags {
  bool size = false, position = false, maximized = false, visible = false, decorations = false,
       fullscreen = false;
  static StateFlags all() { return {true, true, true, true, true, true}; }
  friend bool operator==(const StateFlags&, const StateFlags&) = default;
};
// The file is read strictly and only the members above are kept from it (each of its own type): a file
// written by something else cannot make the plug-in carry or rewrite anything more. Saved sizes and
// positions are clamped to kMaxWindowExtent, the largest a window system takes.
inline constexpr std::string_view kWindowStateFile = ".window-state.json";
inline constexpr int kMaxWindowExtent = 32767;
// A few windows' entries take a few hundred bytes each; a longer file is as good as none.
inline constexpr std::size_t kMaxWindowStateFileBytes = 1024 * 1024;
inline constexpr std::chrono::milliseconds kWindowStateSaveDelay{500};
class WindowStatePlugin : public Plugin {
 public:
  WindowStatePlugin(StateFlags flags, std::vector<std::string> skip_initial_restore,
                    std::string file_name = std::string(kWindowStateFile));
  std::string_view name() const override { return "window-state"; }
  Status initialize(App& app, const nlohmann::json& config) override;
  void on_window_created(Window& window) override;
  void on_run_event(App& app, RunEvent& event) override;

  // Restores the saved state of one window for the chosen kinds (main thread or any thread).
  Status restore_state(Window& window, StateFlags flags);
  // Saves the state of every window for the plug-in's kinds.
  Status save_window_state();
  // None when the configuration folder is not known: nothing is then read or written.
  std::optional<std::filesystem::path> file_path() const;
  // The saved maximized flag of one window; false when the file has none.
  bool saved_maximized(std::string_view label);
  // Sets one window's saved maximized flag to true, every other value of the file passed through and
  // every object's members in byte order of their names. A file that does not read, or has no object
  // entry for the window, stays as it is.
  void save_maximized(std::string_view label);

 private:
  void remember(Window& window);                                   // main thread
  void schedule_save();                                            // main thread
  void arm_save_timer(std::chrono::steady_clock::duration delay);  // holding mutex_
  void save_when_due(std::uint64_t generation);                    // main thread

  App app_;
  StateFlags flags_;
  std::vector<std::string> skip_;
  std::string file_name_;
  std::mutex mutex_;
  // The last state of each window seen while it was on screen (kept after the window is gone, so a
  // window closed before the exit is still saved).
  std::map<std::string, WindowGeometry> last_seen_;
  // The size and position of each window the last time a save found it on screen and neither maximized
  // nor full screen: what a maximized or full-screen window is saved with.
  std::map<std::string, WindowGeometry> normal_bounds_;
  // The coalesced save: one timer at a time, pushed back to `save_due_` by every change; a timer of an
  // older generation (one the exit request dropped) does nothing.
  bool save_armed_ = false;
  std::chrono::steady_clock::time_point save_due_{};
  std::uint64_t save_generation_ = 0;
  bool ended_ = false;  // the loop has ended: no more coalesced saves
};

}  // namespace zvk::shell

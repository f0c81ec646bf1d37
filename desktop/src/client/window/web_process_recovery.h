#pragma once

// When the web process of window "main" ends by itself (killed, crashed, out of memory), the window would
// stay blank: the client prints one line and loads the page again at the last route. A page that kills
// its process again soon after each reload waits longer each time (1 s, then 5 s, then 30 s), so that it
// cannot loop hot; a process that lived a while since the last reload starts the steps afresh.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "client/state/desktop_state.h"
#include "shell/app.h"
#include "shell/window.h"

namespace zvk {

inline constexpr std::chrono::seconds kWebProcessReloadDelays[] = {
    std::chrono::seconds(1), std::chrono::seconds(5), std::chrono::seconds(30)};
// A process that lives this long after its reload counts as well again.
inline constexpr std::chrono::seconds kWebProcessHealthyAfter{60};

// The back-off steps; pure.
class WebProcessBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  // The delay before the reload that follows an end at `now`.
  Clock::duration next_delay(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_end_;
  std::size_t step_ = 0;
};

// The main window's reloads after its web process ended (main thread), to the route remembered in
// `state`.
class WebProcessRecovery : public std::enable_shared_from_this<WebProcessRecovery> {
 public:
  explicit WebProcessRecovery(std::shared_ptr<DesktopState> state) : state_(std::move(state)) {}
  // The window event handler's share: acts on WebProcessEnded only.
  void handle(const shell::App& app, shell::WindowEvent& event);

 private:
  std::shared_ptr<DesktopState> state_;
  WebProcessBackoff backoff_;
  bool reload_waiting_ = false;
};

// The URL the reload opens: the web URL joined with the last route worth remembering in `state` ("/trade"
// when none, or without a state).
std::optional<std::string> last_route_url(DesktopState* state);

}  // namespace zvk

#pragma once

// The runtime watchdog task: every 15 s it looks at the page's heartbeat and reloads window "main" when
// an armed page has been silent for 75 s, at most once every 120 s.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "client/state/desktop_state.h"
#include "client/state/runtime_watchdog_record.h"
#include "shell/app.h"
#include "shell/asio.h"
#include "support/clock.h"

namespace zvk {

inline constexpr std::chrono::seconds kWatchdogCheckInterval{15};
inline constexpr std::chrono::seconds kWatchdogSilenceLimit{75};
inline constexpr std::chrono::seconds kWatchdogReloadSpacing{120};

// When a reload is due at `now`, records it in `record` (count, route, time) and gives the route to
// open; otherwise changes nothing. An interval whose start lies after `now` counts as zero.
std::optional<std::string> take_due_watchdog_reload(RuntimeWatchdogRecord& record, MonotonicInstant now);

// One check of the task on the record of `state` (any thread but the main thread: the window operations
// wait for it).
void check_runtime_watchdog(const shell::App& app, DesktopState& state);

// The task body, spawned once at set-up on the application's runtime with the state it watches; it ends
// only with the runtime.
asio::awaitable<void> run_runtime_watchdog(shell::App app, std::shared_ptr<DesktopState> state);

}  // namespace zvk

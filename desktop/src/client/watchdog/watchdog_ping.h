#pragma once

// The page's heartbeat: the ping that arms the runtime watchdog and the state it answers with.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/state/desktop_state.h"
#include "support/clock.h"
#include "support/result.h"

namespace zvk {

struct DesktopRuntimeWatchdogPing {
  std::optional<bool> active;
  std::vector<std::string> profileIds;
  std::string route;
  bool visible = true;
  bool online = true;
};

struct DesktopRuntimeWatchdogState {
  bool available = true;
  bool active = false;
  std::vector<std::string> profileIds;
  std::string route;
  std::uint64_t reloadCount = 0;
  std::optional<std::string> lastReloadRoute;
};

// The record reader's two forms: an object by exact member names, or an array of exactly five elements.
Result<DesktopRuntimeWatchdogPing> decode_watchdog_ping(const nlohmann::json& value);

// Each text trimmed of Unicode white space, empty texts dropped, order kept.
void normalize_watchdog_list(std::vector<std::string>& texts);

// Records the ping as the page's heartbeat at `now` (the runtime's clock) and answers what the watchdog
// holds; "Desktop runtime watchdog lock is unavailable" for a poisoned record. A route outside the
// sign-in pages closes the sign-in window, even when that lock is poisoned.
Result<DesktopRuntimeWatchdogState> desktop_runtime_watchdog_ping(DesktopState& state,
                                                                  const DesktopRuntimeWatchdogPing& ping,
                                                                  MonotonicInstant now);

// Compact JSON, members in declared order.
Result<std::string> encode_watchdog_state(const DesktopRuntimeWatchdogState& state);

}  // namespace zvk

#pragma once

// What the runtime watchdog knows of the page: its last report and the reloads done for it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/clock.h"

namespace zvk {

struct RuntimeWatchdogRecord {
  std::vector<std::string> profileIds;
  std::string route = "/";
  std::optional<std::string> lastReloadRoute;
  std::optional<MonotonicInstant> lastHeartbeat;
  std::optional<MonotonicInstant> lastRecovery;
  std::uint64_t reloadCount = 0;
  bool visible = true;
  bool online = true;
  std::optional<bool> active;
};

}  // namespace zvk

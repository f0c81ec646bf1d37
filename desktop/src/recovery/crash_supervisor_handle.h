#pragma once

// The client's hold on one running crash supervisor. Releasing it (replacing it in the slot, or
// dropping it) frees the client's side only: the supervisor process runs on, and is reaped once it
// ends.

#include <filesystem>
#include <optional>

#include "support/poisonable.h"
#include "support/process.h"

namespace zvk {

struct CrashSupervisorHandle {
  Child process;
  std::filesystem::path intent_path;
  std::filesystem::path history_path;
};

// DesktopState's crash_supervisor_slot.
using CrashSupervisorSlot = Poisonable<std::optional<CrashSupervisorHandle>>;

inline constexpr std::string_view kCrashSupervisorStateUnavailable =
    "Desktop crash supervisor state is unavailable";

}  // namespace zvk

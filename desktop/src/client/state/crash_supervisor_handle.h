#pragma once

// The client's hold on a running crash supervisor. Releasing it frees the client's side only; it never
// stops the supervisor.

#include <filesystem>

namespace zvk {

struct CrashSupervisorHandle {
  std::filesystem::path intent_path;
  std::filesystem::path history_path;
};

}  // namespace zvk

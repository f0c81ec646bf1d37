#pragma once

// Starting one engine process: "zvk-node <bundle>" in the state folder, in a session of its own,
// killed with the thread that started it, with its three standard streams on pipes.

#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kStateDirVariable = "ZVK_DESKTOP_STATE_DIR";
inline constexpr std::string_view kApiUrlVariableForEngine = "ZVK_API_URL";

struct EngineSpawn {
  std::filesystem::path runtime;
  std::filesystem::path bundle;
  std::filesystem::path state_dir;
  std::string api_url;
};

// Paths are made absolute first. The error is "Unable to start the desktop engine: " and the cause.
// The input pipe comes back non-blocking.
Result<Child> spawn_engine_process(const EngineSpawn& spawn);

}  // namespace zvk

#pragma once

// Starting the executable again after the loop ended with the restart code (RunOutcome::restart).

#include <filesystem>
#include <string>
#include <vector>

#include "support/result.h"

namespace zvk::shell {

// Replaces this process with `executable` and `args` (argument 0 included, as the process got them).
// Returns only when the exec failed, with the error. Call it from the main thread after run() returned,
// when no other thread of the client still needs to run.
Status restart_executable(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace zvk::shell

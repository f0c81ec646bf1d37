#pragma once

#include <filesystem>

#include "support/fd.h"

namespace zvk {

// The body of the thread that takes the engine's error stream until it ends, so that an engine that
// writes to it never blocks on a full pipe.
void drain_engine_log(const std::filesystem::path& engine_dir, Fd log);

}  // namespace zvk

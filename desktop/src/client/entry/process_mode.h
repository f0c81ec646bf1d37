#pragma once

// The mode test of the process entry: it runs before anything else and looks at argument 1 only.

#include <string_view>

#include "recovery/recovery.h"  // kCrashSupervisorFlag

namespace zvk {

enum class ProcessMode { Client, CrashSupervisor };

// Crash supervisor when there are at least two arguments and argument 1 is exactly the flag (valid
// UTF-8, byte for byte, case-sensitive); the client in every other case.
ProcessMode decide_process_mode(int argc, const char* const* argv);

}  // namespace zvk

#pragma once

// The mode test of the process entry: it runs before anything else and looks at argument 1 only. The
// client executable runs it before it loads the client's window code, so that the crash supervisor,
// --help and --version start nothing of the client.

#include <string>
#include <string_view>

#include "recovery/supervisor_args.h"  // kCrashSupervisorFlag

namespace zvk {

enum class ProcessMode { Client, CrashSupervisor, Help, Version };

inline constexpr std::string_view kHelpFlag = "--help";
inline constexpr std::string_view kVersionFlag = "--version";

// Crash supervisor when there are at least two arguments and argument 1 is exactly the flag (valid
// UTF-8, byte for byte, case-sensitive); Help or Version when argument 1 is exactly "--help" or
// "--version"; the client in every other case.
ProcessMode decide_process_mode(int argc, const char* const* argv);

// What --help prints: the command line the client understands. `program` is argument 0 as given.
std::string help_text(std::string_view program);
// What --version prints: the product's name and version, one line.
std::string version_text();

}  // namespace zvk

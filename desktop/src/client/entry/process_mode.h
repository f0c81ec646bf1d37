#pragma once

// The mode test of the process entry: it runs before anything else and looks at argument 1 only. The
// client executable runs it before it loads the client's window code, so that the crash supervisor,
// --help and --version start nothing of the client.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The process's arguments as texts, argument 0 first (up to the first null entry).
std::vector<std::string> process_arguments(int argc, char** argv);

// The mode test and the modes that run without the client: the crash supervisor, --help and --version
// run here and give the process's exit code; the client mode gives none, and the caller starts the client.
std::optional<int> run_mode_without_client(int argc, char** argv);

}  // namespace zvk

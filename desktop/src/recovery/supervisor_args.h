#pragma once

// The crash supervisor's command line, as the client composes it when it arms recovery:
//   0 the executable, 1 "--zvk-crash-supervisor", 2 the client's pid, 3 the intent file, 4 the restart
//   history, 5 the log, 6 the ready file, 7 the executable to relaunch, 8 "--", 9... the start-mode
//   arguments of the client, passed on to a relaunched one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kCrashSupervisorFlag = "--zvk-crash-supervisor";

// Set by the supervisor for a client it relaunches after a crash.
inline constexpr std::string_view kRecoveredFromCrashVariable = "ZVK_DESKTOP_RECOVERED_FROM_CRASH";
inline constexpr std::string_view kCrashRecoveryAttemptVariable = "ZVK_DESKTOP_CRASH_RECOVERY_ATTEMPT";

struct CrashSupervisorArgs {
  std::filesystem::path intent_path;
  std::filesystem::path history_path;
  std::filesystem::path log_path;
  std::filesystem::path ready_path;
  std::filesystem::path executable;
  std::vector<std::string> relaunch_args;
  std::uint32_t parent_pid = 0;
};

// The recovery numbers' one reader (the parent pid here, the attempt the client reports): an optional
// single "+", then one or more ASCII digits and nothing else, at most 4294967295. Zero is a number; the
// callers refuse it.
std::optional<std::uint32_t> parse_recovery_u32(std::string_view text);

// None when argument 1 is not the flag (or there are fewer than two arguments); otherwise the parsed
// record or the first failing check: "Desktop crash supervisor arguments are incomplete", "Desktop
// crash supervisor parent PID is invalid", "Desktop crash supervisor argument separator is missing".
Result<std::optional<CrashSupervisorArgs>> parse_crash_supervisor_args(const std::vector<std::string>& args);

// The command line for a supervisor of the client `parent_pid` (argument 0 included).
std::vector<std::string> crash_supervisor_command_line(const std::filesystem::path& executable,
                                                       const CrashSupervisorArgs& args);

}  // namespace zvk

#pragma once

// "crash-recovery.log": one line per event of the crash supervisor, "timestamp=<unix seconds> <event>",
// with one previous generation ("crash-recovery.log.previous") once it reaches 256 KiB.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/clock.h"

namespace zvk {

inline constexpr std::uintmax_t kRecoveryLogRotateAbove = 262'143;

// The event texts, in the order a run can write them.
std::string supervisor_started_event(std::uint32_t parent_pid);
inline constexpr std::string_view kSupervisorUpdateHandoffEvent = "event=supervisor_update_handoff";
inline constexpr std::string_view kCleanExitEvent = "event=clean_exit";
inline constexpr std::string_view kIntentionalRestartEvent = "event=intentional_restart";
std::string crash_detected_event(std::uint32_t attempt, std::int64_t delay_ms);
std::string relaunch_started_event(std::uint32_t attempt);
std::string relaunch_failed_event(std::uint32_t attempt);
std::string crash_loop_suppressed_event();
std::string supervisor_failed_event(std::string_view error);

// Every carriage return and line feed becomes one blank.
std::string flatten_log_text(std::string_view text);

// The previous generation's path: the extension replaced by "log.previous".
std::filesystem::path previous_log_path(const std::filesystem::path& log_path);

// Rotates when the log is larger than 262,143 bytes, then appends the line. Never fails: a log that
// cannot be written loses the line. A symbolic link or special file at the path is never written
// through (its refusal is printed once on standard error).
void append_recovery_log(const std::filesystem::path& log_path, std::string_view event,
                         const Clock& clock = default_clock());

}  // namespace zvk

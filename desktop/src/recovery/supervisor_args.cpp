/*
 * Reads and writes the crash supervisor's command line by fixed positions.
 * parse_crash_supervisor_args checks the flag, the argument count, the pid and the separator, then
 * copies each position into the record. crash_supervisor_command_line lays the same positions out
 * again, so the two functions must change together.
 */
#include "recovery/supervisor_args.h"

#include "support/env.h"
#include "support/text.h"

namespace zvk {

std::optional<std::uint32_t> parse_recovery_u32(std::string_view text) {
  // Only one leading "+" is stripped. "+7" reaches the decimal reader as "7", and "++7" is refused
  // on the next line before that reader sees a second sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.starts_with('+')) return std::nullopt;
  return parse_u32_decimal(text);
}

Result<std::optional<CrashSupervisorArgs>> parse_crash_supervisor_args(const std::vector<std::string>& args) {
  // The flag is ASCII: a byte-for-byte match is valid UTF-8 by itself.
  if (args.size() < 2 || args[1] != kCrashSupervisorFlag) return std::optional<CrashSupervisorArgs>();
  // Nine is the count up to and including the "--" at index 8, so a command line with no relaunch
  // arguments is still complete.
  if (args.size() < 9) return Error("Desktop crash supervisor arguments are incomplete");
  std::optional<std::uint32_t> pid = parse_recovery_u32(args[2]);
  if (!pid || *pid == 0) return Error("Desktop crash supervisor parent PID is invalid");
  if (args[8] != "--") return Error("Desktop crash supervisor argument separator is missing");
  CrashSupervisorArgs parsed;
  parsed.parent_pid = *pid;
  parsed.intent_path = args[3];
  parsed.history_path = args[4];
  parsed.log_path = args[5];
  parsed.ready_path = args[6];
  parsed.executable = args[7];
  parsed.relaunch_args.assign(args.begin() + 9, args.end());
  return std::optional<CrashSupervisorArgs>(std::move(parsed));
}

std::vector<std::string> crash_supervisor_command_line(const std::filesystem::path& executable,
                                                       const CrashSupervisorArgs& args) {
  std::vector<std::string> line = {
      executable.string(),       std::string(kCrashSupervisorFlag), std::to_string(args.parent_pid),
      args.intent_path.string(), args.history_path.string(),        args.log_path.string(),
      args.ready_path.string(),  args.executable.string(),          "--"};
  line.insert(line.end(), args.relaunch_args.begin(), args.relaunch_args.end());
  return line;
}

}  // namespace zvk

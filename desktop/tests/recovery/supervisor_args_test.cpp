// The supervisor's command line: the mode test, every argument error in its order, and the layout the
// client composes.

#include <gtest/gtest.h>

#include "recovery/recovery.h"

namespace zvk {
namespace {

// Builds a supervisor command line with nine entries by default: the executable, the mode flag,
// the pid at index 2, four paths, the relaunch executable and the separator at index 8; each case
// changes only the pid or the separator.
std::vector<std::string> line(std::string pid = "4242", std::string separator = "--",
                              std::vector<std::string> rest = {}) {
  std::vector<std::string> args = {"/opt/zvk/zvk-quorvel",
                                   "--zvk-crash-supervisor",
                                   pid,
                                   "/c/intent",
                                   "/c/history",
                                   "/c/log",
                                   "/c/ready",
                                   "/opt/zvk/zvk-quorvel",
                                   separator};
  // Entries after the separator are what the parser is expected to return as relaunch arguments.
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// `what` labels the case in failure messages, and `error` is the exact sentence the parser must
// report.
struct ArgsErrorCase {
  const char* what;
  std::vector<std::string> args;
  const char* error;
};

class SupervisorArgsError : public ::testing::TestWithParam<ArgsErrorCase> {};

// Several cases hold more than one fault, so the expected sentence shows which check runs first:
// the argument count, then the pid, then the separator.
TEST_P(SupervisorArgsError, TheFirstFailingCheckDecides) {
  auto parsed = parse_crash_supervisor_args(GetParam().args);
  ASSERT_FALSE(parsed.ok()) << GetParam().what;
  EXPECT_EQ(parsed.error().sentence(), GetParam().error) << GetParam().what;
}

// Starts from nine entries and drops the separator, leaving eight, so the count check has to win
// over the pid "0".
std::vector<std::string> eight_with_bad_pid() {
  auto args = line("0");
  args.pop_back();
  return args;
}

// 4294967296 is one above the largest 32-bit value, so it fails the pid check just like 0, a sign,
// a blank or a trailing letter.
INSTANTIATE_TEST_SUITE_P(
    Errors, SupervisorArgsError,
    ::testing::Values(
        ArgsErrorCase{"two arguments",
                      {"exe", "--zvk-crash-supervisor"},
                      "Desktop crash supervisor arguments are incomplete"},
        ArgsErrorCase{"eight, with an invalid pid too", eight_with_bad_pid(),
                      "Desktop crash supervisor arguments are incomplete"},
        ArgsErrorCase{"pid 0", line("0"), "Desktop crash supervisor parent PID is invalid"},
        ArgsErrorCase{"negative pid", line("-5"), "Desktop crash supervisor parent PID is invalid"},
        ArgsErrorCase{"one above 32 bits", line("4294967296"),
                      "Desktop crash supervisor parent PID is invalid"},
        ArgsErrorCase{"digits and a letter", line("42a"), "Desktop crash supervisor parent PID is invalid"},
        ArgsErrorCase{"a blank", line(" 42"), "Desktop crash supervisor parent PID is invalid"},
        ArgsErrorCase{"two plus signs", line("++42"), "Desktop crash supervisor parent PID is invalid"},
        ArgsErrorCase{"empty pid", line(""), "Desktop crash supervisor parent PID is invalid"},
        ArgsErrorCase{"bad pid before a bad separator", line("x", "-"),
                      "Desktop crash supervisor parent PID is invalid"},
        ArgsErrorCase{"no separator", line("42", "---"),
                      "Desktop crash supervisor argument separator is missing"},
        ArgsErrorCase{"separator not valid text", line("42", "-\xff"),
                      "Desktop crash supervisor argument separator is missing"}));

// A line that is not in supervisor mode still parses successfully, but to an empty optional; a
// different case, a trailing '=', the flag at index 2 or an extra byte all count as client lines.
TEST(SupervisorArgs, OnlyAnExactFlagInPositionOneIsSupervisorMode) {
  const std::vector<std::vector<std::string>> clients = {{"exe"},
                                                         {"exe", "--Zvk-Crash-Supervisor"},
                                                         {"exe", "--zvk-crash-supervisor="},
                                                         {"exe", "x", "--zvk-crash-supervisor"},
                                                         {"exe", "--zvk-crash-supervisor\xff"}};
  for (const auto& args : clients) {
    auto parsed = parse_crash_supervisor_args(args);
    // The last argument names the failing case.
    ASSERT_TRUE(parsed.ok()) << args.back();
    EXPECT_FALSE(parsed->has_value()) << args.back();
  }
}

TEST(SupervisorArgs, NineArgumentsGiveThePathsAndNoRelaunchArguments) {
  // A single leading plus sign is accepted in the pid.
  auto parsed = parse_crash_supervisor_args(line("+4242"));
  ASSERT_TRUE(parsed.ok() && parsed->has_value());
  const CrashSupervisorArgs& args = **parsed;
  EXPECT_EQ(args.parent_pid, 4242u);
  EXPECT_EQ(args.intent_path, "/c/intent");
  EXPECT_EQ(args.history_path, "/c/history");
  EXPECT_EQ(args.log_path, "/c/log");
  EXPECT_EQ(args.ready_path, "/c/ready");
  EXPECT_EQ(args.executable, "/opt/zvk/zvk-quorvel");
  EXPECT_TRUE(args.relaunch_args.empty());

  // 4294967295 is the largest accepted pid; only the first "--" is the separator, so a later "--"
  // and the bytes after it pass through as relaunch arguments unchanged.
  auto more = parse_crash_supervisor_args(line("4294967295", "--", {"--autostart", "--", "\xff"}));
  ASSERT_TRUE(more.ok() && more->has_value());
  EXPECT_EQ((*more)->parent_pid, 4294967295u);
  EXPECT_EQ((*more)->relaunch_args, (std::vector<std::string>{"--autostart", "--", "\xff"}));
}

TEST(SupervisorArgs, TheComposedLineParsesBackUnchanged) {
  CrashSupervisorArgs args;
  args.parent_pid = 77;
  args.intent_path = "/d/crash-recovery/intent-77-00000000000000ff.state";
  args.history_path = "/d/crash-recovery/restart-history.json";
  args.log_path = "/d/crash-recovery/crash-recovery.log";
  args.ready_path = "/d/crash-recovery/ready-77-00000000000000ff.state";
  args.executable = "/opt/with blank/zvk-quorvel";
  args.relaunch_args = {"--start-minimized", "--autostart", "--start-minimized"};
  const auto composed = crash_supervisor_command_line("/opt/with blank/zvk-quorvel", args);
  // The 12 entries are the executable, the flag, the pid, four paths, the relaunch executable,
  // "--" and the three relaunch arguments; the path with a blank stays one entry.
  ASSERT_EQ(composed.size(), 12u);
  EXPECT_EQ(composed[1], "--zvk-crash-supervisor");
  EXPECT_EQ(composed[2], "77");
  EXPECT_EQ(composed[8], "--");
  auto parsed = parse_crash_supervisor_args(composed);
  ASSERT_TRUE(parsed.ok() && parsed->has_value());
  EXPECT_EQ((*parsed)->intent_path, args.intent_path);
  EXPECT_EQ((*parsed)->ready_path, args.ready_path);
  EXPECT_EQ((*parsed)->executable, args.executable);
  // The repeated "--start-minimized" survives the round trip, so duplicates are neither merged nor
  // dropped.
  EXPECT_EQ((*parsed)->relaunch_args, args.relaunch_args);
}

// The same reader serves the pid and the attempt number; it accepts leading zeros, one plus sign
// and 0, and rejects whitespace, signs other than one plus, decimals and values above 32 bits.
TEST(RecoveryNumber, OneReaderForThePidAndTheAttempt) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> want;
  };
  const Case cases[] = {{"2", 2u},
                        {"+3", 3u},
                        {"007", 7u},
                        {"0", 0u},
                        {"4294967295", 4294967295u},
                        {"4294967296", std::nullopt},
                        {"-1", std::nullopt},
                        {"1.5", std::nullopt},
                        {" 1", std::nullopt},
                        {"1 ", std::nullopt},
                        {"", std::nullopt},
                        {"+", std::nullopt},
                        {"++1", std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(parse_recovery_u32(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace zvk

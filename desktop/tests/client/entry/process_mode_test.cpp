/*
 * Checks how the entry code picks a process mode from argv, what the help and version texts hold,
 * and what the modes that skip the client print and return. The first test runs
 * decide_process_mode over a case table. The second reads help_text and version_text directly. The
 * third captures stdout around run_mode_without_client and checks that process_arguments gives
 * back every argument, argument 0 included.
 */
#include "client/entry/process_mode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zvk {
namespace {

// Only argument 1 decides, and only on a byte-for-byte match. The same word moved to another
// position, in other letter case, with a suffix, a trailing blank, cut short or with an invalid
// byte falls back to Client. Whatever follows a matching flag is ignored.
TEST(ProcessMode, OnlyTheExactFlagsAsArgumentOneLeaveTheClient) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    ProcessMode want;
  };
  const Case cases[] = {
      {"flag alone", {"zvk-quorvel", "--zvk-crash-supervisor"}, ProcessMode::CrashSupervisor},
      {"flag with its arguments",
       {"zvk-quorvel", "--zvk-crash-supervisor", "42", "a", "b", "c", "d", "e", "--"},
       ProcessMode::CrashSupervisor},
      {"no arguments", {"zvk-quorvel"}, ProcessMode::Client},
      {"flag as argument 2", {"zvk-quorvel", "--autostart", "--zvk-crash-supervisor"}, ProcessMode::Client},
      {"flag as argument 0", {"--zvk-crash-supervisor"}, ProcessMode::Client},
      {"other letter case", {"zvk-quorvel", "--ZVK-crash-supervisor"}, ProcessMode::Client},
      {"suffix", {"zvk-quorvel", "--zvk-crash-supervisor=1"}, ProcessMode::Client},
      {"trailing blank", {"zvk-quorvel", "--zvk-crash-supervisor "}, ProcessMode::Client},
      {"prefix only", {"zvk-quorvel", "--zvk-crash-superviso"}, ProcessMode::Client},
      {"invalid UTF-8", {"zvk-quorvel", "--zvk-crash-supervisor\xff"}, ProcessMode::Client},
      {"invalid UTF-8 alone", {"zvk-quorvel", "\xc3\x28"}, ProcessMode::Client},
      {"empty", {"zvk-quorvel", ""}, ProcessMode::Client},
      {"deep link", {"zvk-quorvel", "zvk-quorvel://desktop-login?code=1"}, ProcessMode::Client},
      {"help", {"zvk-quorvel", "--help"}, ProcessMode::Help},
      {"help and more", {"zvk-quorvel", "--help", "--autostart"}, ProcessMode::Help},
      {"version", {"zvk-quorvel", "--version"}, ProcessMode::Version},
      {"help as argument 2", {"zvk-quorvel", "--autostart", "--help"}, ProcessMode::Client},
      {"version as argument 2", {"zvk-quorvel", "zvk-quorvel://x", "--version"}, ProcessMode::Client},
      {"help in capitals", {"zvk-quorvel", "--HELP"}, ProcessMode::Client},
      {"short help", {"zvk-quorvel", "-h"}, ProcessMode::Client},
      {"version with a value", {"zvk-quorvel", "--version=1"}, ProcessMode::Client},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = c.args;
    // argc counts the arguments without the terminator, as main receives them. In "flag alone"
    // argc is 2, while argv holds three pointers and the last is null.
    argv.push_back(nullptr);
    // The streamed case name labels which row failed.
    EXPECT_EQ(decide_process_mode(static_cast<int>(c.args.size()), argv.data()), c.want) << c.name;
  }
}

// The usage line takes the path it is given as the program name.
TEST(ProcessMode, HelpNamesTheOptionsTheClientUnderstandsAndVersionTheVersion) {
  const std::string help = help_text("/opt/zvk/zvk-quorvel");
  EXPECT_TRUE(
      help.starts_with("Usage: /opt/zvk/zvk-quorvel [--autostart] [--start-minimized] "
                       "[zvk-quorvel://LINK...]\n"))
      << help;
  // Each option is searched with two leading blanks and one trailing blank. It must therefore
  // appear as an indented entry of the option list, not merely inside some other text.
  for (const char* option :
       {"  --autostart ", "  --start-minimized ", "  zvk-quorvel://LINK ", "  --help ", "  --version "}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  // The help carries the same line that version_text returns, less its newline.
  EXPECT_NE(help.find("ZVK Quorvel 2026.10.12"), std::string::npos);
  // The supervisor flag is checked absent from the help.
  EXPECT_EQ(help.find("--zvk-crash-supervisor"), std::string::npos)
      << "the supervisor's flag is the client's own";
  EXPECT_TRUE(help.ends_with("\n"));
  EXPECT_EQ(version_text(), "ZVK Quorvel 2026.10.12\n");
}

// Help and version print to stdout and give code 0. Both client cases print nothing and give
// nullopt, meaning the caller goes on to start the client.
TEST(ProcessMode, TheModesWithoutTheClientPrintTheirTextAndGiveTheirExitCode) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    std::optional<int> want_code;
    std::string want_output;
  };
  const Case cases[] = {
      {"help", {"/opt/zvk/zvk-quorvel", "--help"}, 0, help_text("/opt/zvk/zvk-quorvel")},
      {"version", {"zvk-quorvel", "--version", "ignored"}, 0, version_text()},
      {"the client with a link", {"zvk-quorvel", "zvk-quorvel://desktop-login?code=C"}, std::nullopt, ""},
      {"the client without arguments", {"zvk-quorvel"}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // These functions take mutable char pointers like main's argv, so the literals are cast.
    std::vector<char*> argv;
    for (const char* arg : c.args)
      argv.push_back(const_cast<char*>(arg));
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    const std::optional<int> code = run_mode_without_client(static_cast<int>(c.args.size()), argv.data());
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.want_code) << c.name;
    EXPECT_EQ(output, c.want_output) << c.name;
    // The help row keeps its full path as argument 0, and the version row keeps its ignored
    // trailing argument.
    EXPECT_EQ(process_arguments(static_cast<int>(c.args.size()), argv.data()),
              std::vector<std::string>(c.args.begin(), c.args.end()))
        << c.name;
  }
}

}  // namespace
}  // namespace zvk

#include "client/entry/process_mode.h"

#include <gtest/gtest.h>

#include <vector>

namespace zvk {
namespace {

TEST(ProcessMode, OnlyTheExactFlagAsArgumentOneStartsTheSupervisor) {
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
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = c.args;
    argv.push_back(nullptr);
    EXPECT_EQ(decide_process_mode(static_cast<int>(c.args.size()), argv.data()), c.want) << c.name;
  }
}

}  // namespace
}  // namespace zvk

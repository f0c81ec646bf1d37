// A stand-in client for the supervisor's process tests:
//   recovery_stand_in_client arm <folder> <supervisor executable> <relaunch target> [client args...]
// arms a supervisor as the client does (the supervisor is <supervisor executable> in its supervisor
// mode, relaunching <relaunch target>), prints "armed <supervisor pid>" and then, for each line on its
// standard input, writes that intent ("clean_exit", "restart", "armed"), or hands the supervisor off
// ("handoff") and prints "handed-off" or the error; "exit" ends it with code 0.
// With "--zvk-crash-supervisor" as argument 1 it is the supervisor mode itself.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "recovery/recovery.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() >= 2 && args[1] == zvk::kCrashSupervisorFlag) return zvk::run_crash_supervisor_mode(args);
  if (args.size() < 5 || args[1] != "arm") {
    std::cerr << "usage: recovery_stand_in_client arm FOLDER SUPERVISOR TARGET [ARGS...]\n";
    return 2;
  }
  zvk::ArmingPlan plan;
  plan.folder = args[2];
  plan.executable = args[3];
  plan.relaunch_executable = args[4];
  plan.client_args = {args[0]};
  plan.client_args.insert(plan.client_args.end(), args.begin() + 5, args.end());
  plan.client_pid = static_cast<std::uint32_t>(::getpid());
  plan.suffix = 0xff;
  auto handle = zvk::arm_crash_recovery_with(plan);
  if (!handle) {
    std::cout << "error " << handle.error().sentence() << std::endl;
    return 1;
  }
  std::cout << "armed " << handle->process.pid() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "exit") return 0;
    if (line == "handoff") {
      auto handed = zvk::hand_off_crash_supervisor(*handle);
      std::cout << (handed ? std::string("handed-off") : "error " + handed.error().sentence()) << std::endl;
      continue;
    }
    if (auto intent = zvk::recovery_intent_from_word(line)) {
      auto written = zvk::write_recovery_intent(*handle, *intent);
      std::cout << (written ? std::string("written") : "error " + written.error().sentence()) << std::endl;
    }
  }
  return 0;
}

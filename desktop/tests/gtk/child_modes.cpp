// The child modes of the test executable (started by the single-instance tests):
//   --zvk-child second-instance <identifier> <args...>  a second start that must hand over and end
//   --zvk-child restart <identifier> <marker>           a primary that restarts itself
//   --zvk-child after-restart <identifier> <marker>     the restarted process: writes "primary" or
//                                                        "second" into the marker file
// A child that finds itself primary where it should not exits with 3.

#include <unistd.h>

#include <cstring>
#include <fstream>

#include "real_window_harness.h"

namespace zvk::gtk_test {

int run_child_mode(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string mode = argv[2];
  std::string identifier = argv[3];
  TestAppOptions options;
  options.identifier = identifier;
  options.args.assign(argv + 3, argv + argc);
  options.args.insert(options.args.begin(), "shell-test-child");
  options.plugins.push_back(std::make_unique<shell::SingleInstancePlugin>(nullptr));
  if (mode == "second-instance") {
    bool became_primary = false;
    auto outcome = TestApp::run(std::move(options), [&](shell::App, TestApp&) { became_primary = true; });
    return became_primary ? 3 : outcome.exit_code;
  }
  if (argc < 5) return 2;
  std::string marker = argv[4];
  if (mode == "restart") {
    auto outcome = TestApp::run(std::move(options), [](shell::App app, TestApp&) { app.restart(); });
    if (!outcome.restart) return 4;
    std::string exe = this_executable();
    std::string after = "after-restart";
    char* next[] = {exe.data(), const_cast<char*>("--zvk-child"), after.data(), argv[3], argv[4], nullptr};
    execv(exe.c_str(), next);
    return 5;
  }
  if (mode == "after-restart") {
    bool primary = false;
    TestApp::run(std::move(options), [&](shell::App, TestApp&) { primary = true; });
    std::ofstream(marker) << (primary ? "primary" : "second");
    return 0;
  }
  return 2;
}

}  // namespace zvk::gtk_test

// The client executable. It stays small on purpose: the crash supervisor, started beside every client
// and running for the client's whole life, is this same executable, and it maps no more than the C and
// C++ libraries. The window, the web view and the rest of the client live in the client library beside
// it, which only the client mode loads.

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "app/client_library.h"
#include "client/entry/process_mode.h"
#include "recovery/crash_supervisor.h"
#include "support/process.h"
#include "support/startup_trace.h"

namespace {

void write_stdout(std::string_view text) {
  while (!text.empty()) {
    const auto written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

int main(int argc, char** argv) {
  zvk::startup_mark("main");
  // A write to a child that has gone is an error of that write, not the end of this process.
  zvk::ignore_sigpipe();
  switch (zvk::decide_process_mode(argc, argv)) {
    case zvk::ProcessMode::CrashSupervisor:
      return zvk::run_crash_supervisor_mode(std::vector<std::string>(argv, argv + argc));
    case zvk::ProcessMode::Help:
      write_stdout(zvk::help_text(argv[0] != nullptr ? argv[0] : ""));
      return 0;
    case zvk::ProcessMode::Version:
      write_stdout(zvk::version_text());
      return 0;
    case zvk::ProcessMode::Client:
      break;
  }
  zvk::run_client_library(argc, argv);
}

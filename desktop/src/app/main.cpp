// The client executable. It stays small on purpose: the crash supervisor, started beside every client
// and running for the client's whole life, is this same executable, and it maps no more than the C and
// C++ libraries. The window, the web view and the rest of the client live in the client library beside
// it, which only the client mode loads.

#include "app/client_library.h"
#include "client/entry/process_mode.h"
#include "support/process.h"
#include "support/startup_trace.h"

int main(int argc, char** argv) {
  zvk::startup_mark("main");
  // A write to a child that has gone is an error of that write, not the end of this process.
  zvk::ignore_sigpipe();
  if (const auto code = zvk::run_mode_without_client(argc, argv)) return *code;
  zvk::run_client_library(argc, argv);
}

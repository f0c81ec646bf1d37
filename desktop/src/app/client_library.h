#pragma once

// The client mode of the client executable: the client library beside the executable, loaded and run.

namespace zvk {

// Loads the client library from the folder of this executable (/proc/self/exe, the real file even when
// the executable was started through a link) and runs its entry. Never returns: when the library or its
// entry cannot be found, one line on standard error and exit code 101, as for the other fatal start-up
// failures.
[[noreturn]] void run_client_library(int argc, char** argv);

}  // namespace zvk

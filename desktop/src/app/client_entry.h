#pragma once

// The one function of the client library: the whole desktop client, from the process entry on. The
// client executable finds it by this name once it has loaded the library beside itself.

namespace zvk {

inline constexpr const char* kClientEntryName = "zvk_quorvel_client_main";
using ClientEntry = void (*)(int argc, char** argv);

}  // namespace zvk

// Never returns: every path ends the process.
extern "C" [[noreturn]] __attribute__((visibility("default"))) void zvk_quorvel_client_main(int argc,
                                                                                            char** argv);

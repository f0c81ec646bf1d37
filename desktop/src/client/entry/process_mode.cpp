#include "client/entry/process_mode.h"

namespace zvk {

ProcessMode decide_process_mode(int argc, const char* const* argv) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) return ProcessMode::Client;
  // The flag is ASCII, so a byte-for-byte match is valid UTF-8 by itself: an argument that is not
  // valid UTF-8 can never match and starts the client, as does any other text.
  return std::string_view(argv[1]) == kCrashSupervisorFlag ? ProcessMode::CrashSupervisor
                                                           : ProcessMode::Client;
}

}  // namespace zvk

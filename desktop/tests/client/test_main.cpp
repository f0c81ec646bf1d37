// The client's unit tests run the client's own set-up, which arms crash recovery by starting the running
// executable as its crash supervisor. Started that way, the test program stands in for the supervisor:
// it confirms that it is ready and ends at once, so that no test leaves a watcher behind and nothing is
// ever relaunched (the real supervisor would run the whole suite again for each client it watched).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string_view>

namespace {

// The supervisor's command line: exe, flag, client pid, intent, history, log, ready file, target, "--".
constexpr int kReadyPathIndex = 6;

int stand_in_for_the_crash_supervisor(int argc, char** argv) {
  if (argc <= kReadyPathIndex) return 1;
  std::ofstream ready(argv[kReadyPathIndex], std::ios::binary | std::ios::trunc);
  ready << "ready\n";
  return ready.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--zvk-crash-supervisor") {
    return stand_in_for_the_crash_supervisor(argc, argv);
  }
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}

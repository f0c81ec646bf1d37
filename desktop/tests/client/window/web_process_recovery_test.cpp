/*
 * Checks WebProcessBackoff::next_delay against tables of process-end times. Each case feeds its
 * end times, as offsets from one fixed clock point, into a fresh backoff in order. It then
 * compares the returned delays, cut to whole seconds, with the expected list.
 */
#include "client/window/web_process_recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace zvk {
namespace {

using namespace std::chrono_literals;

TEST(WebProcessBackoff, WaitsLongerForEachQuickEndAndAfreshAfterAWhileWell) {
  struct Case {
    const char* what;
    // In the fourth and fifth cases a second end at 61s still gets the longer 5s delay, while one
    // at 62s gets 1s again.
    std::vector<std::chrono::seconds> ends;  // since the start, in order
    std::vector<std::chrono::seconds> want;  // the delay before each reload
  };
  const Case cases[] = {
      {"one end", {0s}, {1s}},
      {"ends at once after each reload", {0s, 2s, 8s, 39s, 70s}, {1s, 5s, 30s, 30s, 30s}},
      {"a process well for a while starts afresh", {0s, 2s, 200s, 202s}, {1s, 5s, 1s, 5s}},
      {"just within the healthy span still counts as quick", {0s, 61s}, {1s, 5s}},
      {"just past it does not", {0s, 62s}, {1s, 1s}},
  };
  for (const auto& c : cases) {
    WebProcessBackoff backoff;
    // Every case starts from the same point, so the delays depend only on the offsets in ends.
    const auto start = WebProcessBackoff::Clock::time_point{} + 1000s;
    std::vector<std::chrono::seconds> got;
    for (auto end : c.ends)
      got.push_back(std::chrono::duration_cast<std::chrono::seconds>(backoff.next_delay(start + end)));
    EXPECT_EQ(got, c.want) << c.what;
  }
}

}  // namespace
}  // namespace zvk

#include "support/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zvk {
namespace {

using namespace std::chrono_literals;

TEST(DefaultClock, IsMonotonicAndNearTheWallClock) {
  Clock& clock = default_clock();
  EXPECT_EQ(&clock, &default_clock());
  auto a = clock.now_monotonic();
  auto b = clock.now_monotonic();
  EXPECT_LE(a, b);
  auto wall_seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Between two readings of the wall clock, however long the reading took.
  const auto before = wall_seconds();
  const auto unix = static_cast<long long>(clock.unix_seconds());
  const auto after = wall_seconds();
  EXPECT_LE(before, unix);
  EXPECT_LE(unix, after);
}

TEST(ManualClock, SleepingAdvancesWithoutWaiting) {
  ManualClock clock(1000);
  const auto start = clock.now_monotonic();
  const auto real_start = std::chrono::steady_clock::now();
  clock.sleep_for(3600s);
  // Far less than the hour asked for: only a real wait of it could take this long.
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 60s);
  EXPECT_EQ(clock.now_monotonic() - start, 3600s);
  EXPECT_EQ(clock.unix_seconds(), 4600u);
  EXPECT_EQ(clock.slept(), 3600s);
}

TEST(ManualClock, WallClockCountsWholeSecondsCrossed) {
  ManualClock clock(10);
  for (int i = 0; i < 3; ++i)
    clock.advance(400ms);
  EXPECT_EQ(clock.unix_seconds(), 11u);  // 1.2 s passed
  clock.advance(800ms);
  EXPECT_EQ(clock.unix_seconds(), 12u);  // 2.0 s passed
  EXPECT_EQ(clock.slept(), 0s);
}

TEST(ManualClock, WallClockCanJumpAlone) {
  ManualClock clock(500);
  const auto mono = clock.now_monotonic();
  clock.set_unix_seconds(100);
  EXPECT_EQ(clock.unix_seconds(), 100u);
  EXPECT_EQ(clock.now_monotonic(), mono);
  clock.sleep_for(-5s);
  EXPECT_EQ(clock.now_monotonic(), mono);
}

}  // namespace
}  // namespace zvk

/*
 * Checks Poisonable<T>, a lock-guarded value that stays poisoned once an exception starts while a
 * guard from it is held. lock_or(sentence) returns a guard while the value is healthy, and once it
 * is poisoned returns an error carrying the caller's sentence. lock() still hands out the guard,
 * together with a poisoned flag. Tests cover exceptions that start before the guard is taken or
 * are caught inside the held section, neither of which poisons. They also cover a guard moved
 * before the throw, a test hook that poisons directly, and several threads sharing one value.
 */
#include "support/poisonable.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zvk {
namespace {

struct Settings {
  bool close_to_tray = true;
  std::string last_route = "/trade";
};

// The sentence lock_or must return unchanged once the value is poisoned.
constexpr const char* kUnavailable = "Desktop settings lock is unavailable";

TEST(Poisonable, LockGivesTheValueAndKeepsChanges) {
  Poisonable<Settings> settings;
  {
    auto guard = settings.lock_or(kUnavailable);
    ASSERT_TRUE(guard.ok());
    (*guard)->last_route = "/portfolio";
  }
  auto again = settings.lock_or(kUnavailable);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->last_route, "/portfolio");
  EXPECT_FALSE(settings.is_poisoned());
}

// The change made before the throw stays, and every later lock_or fails with the given sentence,
// shown by trying twice.
TEST(Poisonable, ExceptionThroughAHeldGuardPoisonsForGood) {
  Poisonable<Settings> settings;
  try {
    auto guard = settings.lock_or(kUnavailable);
    ASSERT_TRUE(guard.ok());
    (*guard)->close_to_tray = false;
    throw std::runtime_error("failed half way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(settings.is_poisoned());
  for (int i = 0; i < 2; ++i) {
    auto guard = settings.lock_or(kUnavailable);
    ASSERT_FALSE(guard.ok());
    EXPECT_EQ(guard.error().sentence(), kUnavailable);
  }
  // The value can still be reached by a caller that asks for it; the lock is held meanwhile.
  auto locked = settings.lock();
  EXPECT_TRUE(locked.poisoned);
  EXPECT_FALSE(locked.guard->close_to_tray);
}

TEST(Poisonable, GuardTakenDuringUnwindingDoesNotPoison) {
  // A destructor that runs because of an exception may lock and release normally: only an exception
  // that starts while the guard is held poisons.
  Poisonable<int> value(1);
  struct LocksOnDestruction {
    Poisonable<int>& value;
    ~LocksOnDestruction() {
      auto guard = value.lock_or("unavailable");
      if (guard.ok()) **guard = 2;
    }
  };
  try {
    // cleanup's destructor runs while the exception unwinds and takes its guard only then, setting
    // the value to 2.
    LocksOnDestruction cleanup{value};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.is_poisoned());
  auto guard = value.lock_or("unavailable");
  ASSERT_TRUE(guard.ok());
  EXPECT_EQ(**guard, 2);
}

TEST(Poisonable, ExceptionCaughtInsideTheHeldSectionDoesNotPoison) {
  Poisonable<int> value(1);
  {
    auto guard = value.lock_or("unavailable");
    ASSERT_TRUE(guard.ok());
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(value.is_poisoned());
}

// The moved guard holds the lock when the throw starts, so the value is poisoned and its write of
// 5 is kept.
TEST(Poisonable, MovedGuardPoisonsOnlyOnce) {
  Poisonable<int> value(0);
  try {
    auto first = value.lock_or("unavailable");
    ASSERT_TRUE(first.ok());
    auto moved = std::move(*first);
    *moved = 5;
    throw std::runtime_error("while the moved guard holds the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.is_poisoned());
  auto locked = value.lock();
  EXPECT_EQ(*locked.guard, 5);
}

TEST(Poisonable, TestHookPoisons) {
  Poisonable<Settings> settings;
  settings.poison_for_test();
  auto guard = settings.lock_or("Desktop runtime watchdog lock is unavailable");
  ASSERT_FALSE(guard.ok());
  EXPECT_EQ(guard.error().sentence(), "Desktop runtime watchdog lock is unavailable");
}

// Each jthread block joins its threads as it closes, so the count is read only after every
// increment: 8 threads of 2000 rounds must total 16000. A throw in one separate thread then
// poisons the value for every thread.
TEST(Poisonable, SerialisesThreadsAndReportsPoisonToAllOfThem) {
  Poisonable<long> counter(0);
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          auto guard = counter.lock_or("unavailable");
          ASSERT_TRUE(guard.ok());
          // A read-modify-write in two steps: lost updates show if the lock does not exclude.
          const long seen = **guard;
          **guard = seen + 1;
        }
      });
    }
  }
  EXPECT_EQ(*counter.lock().guard, kThreads * kRounds);

  std::thread([&] {
    try {
      auto guard = counter.lock_or("unavailable");
      throw std::runtime_error("worker failed");
    } catch (const std::runtime_error&) {
    }
  }).join();
  std::vector<int> refused(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each thread writes only its own slot of refused, so the vector needs no lock.
      threads.emplace_back([&, t] { refused[t] = counter.lock_or("unavailable").ok() ? 0 : 1; });
    }
  }
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(refused[t], 1) << t;
}

}  // namespace
}  // namespace zvk

/*
 * Checks the host's lock order in two ways. The first test checks the table of which locks may
 * already be held when another is taken, read through may_come_before and bit. The second checks
 * that a guarded value, or a flag's mutex, locked out of that order aborts the process. That
 * second check exists only in builds with assertions.
 */
#include "engine/host/host_lock_order.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "engine/host/flag_condition.h"

namespace zvk {
namespace {

// Each case reads "first is held, then second is taken". It is allowed exactly when first's bit is
// in may_come_before(second).
TEST(HostLockOrderTest, ALockIsTakenAfterAnotherOnlyWhereTheOrderSaysSo) {
  struct Case {
    HostLock first;
    HostLock second;
    bool allowed;
  };
  // Running may come before ControlSender but not before ProcessSlot, so the order is not one
  // straight line through every lock.
  const Case cases[] = {
      {HostLock::Running, HostLock::ControlSender, true},
      {HostLock::BundleLock, HostLock::ProcessSlot, true},
      {HostLock::SessionToken, HostLock::ProcessSlot, true},
      {HostLock::ControlSender, HostLock::Running, false},
      {HostLock::ProcessSlot, HostLock::BundleLock, false},
      {HostLock::ProcessSlot, HostLock::SessionToken, false},
      {HostLock::ProcessSlot, HostLock::IdentityCache, false},
      {HostLock::PendingRequests, HostLock::ProcessSlot, false},
      {HostLock::SessionCheck, HostLock::ManifestCheck, false},
      {HostLock::Running, HostLock::ProcessSlot, false},
  };
  for (const auto& c : cases) {
    // The locks' numeric values name the failing case, since the enum has no printer here.
    const std::string what =
        std::to_string(static_cast<int>(c.first)) + " then " + std::to_string(static_cast<int>(c.second));
    EXPECT_EQ((host_lock_order::may_come_before(c.second) & host_lock_order::bit(c.first)) != 0, c.allowed)
        << what;
  }
}

TEST(HostLockOrderDeathTest, ALockTakenOutOfItsOrderAborts) {
#ifdef NDEBUG
  GTEST_SKIP() << "the order is checked in builds with assertions only";
#else
  // The threadsafe style runs the dying statement in a freshly started copy of the test binary,
  // not a plain fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HostPoisonable<int> slot(HostLock::ProcessSlot, 0);
  HostPoisonable<int> bundle(HostLock::BundleLock, 0);
  FlagWithCondition running(HostLock::Running);
  HostPoisonable<int> sender(HostLock::ControlSender, 0);
  {
    // In its order, and each released with its guard.
    auto outer = bundle.lock();
    auto inner = slot.lock();
  }
  {
    // The flag's mutex is locked through a plain std::unique_lock, and the death case below
    // expects it to be checked like the guarded values.
    std::unique_lock hold(running.mutex);
    auto inner = sender.lock();
  }
  EXPECT_DEATH(
      {
        auto outer = slot.lock();
        auto inner = bundle.lock();
      },
      "out of its order");
  EXPECT_DEATH(
      {
        auto outer = sender.lock();
        std::unique_lock hold(running.mutex);
      },
      "out of its order");
#endif
}

}  // namespace
}  // namespace zvk

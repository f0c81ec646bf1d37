/*
 * Tests DesktopState, the shared record of the desktop client in which each member sits behind its
 * own lock. The tests check the starting value of every member and that poisoning one member's
 * lock leaves the others usable. They also check that the app keeps the first DesktopState
 * registered with it. The last test runs desktop_info through DesktopHarness and checks that the
 * reported web URL joins the environment's base URL with the kept state's last route.
 */
#include "client/state/desktop_state.h"

#include <gtest/gtest.h>

#include "desktop_harness.h"
#include "support/scoped_env.h"

namespace zvk {
namespace {

using testing::DesktopHarness;

// closeToTray is set off, so the equality check at the end shows the settings are stored as given.
// The constructor's second argument is true, and maximize_pending is expected to start with that
// value.
TEST(DesktopState, StartsWithTheInitialValuesOfEveryMember) {
  DesktopSettings settings;
  settings.closeToTray = false;
  DesktopState state(settings, true);

  {
    auto record = state.watchdog_record.lock_or(kWatchdogRecordUnavailable);
    ASSERT_TRUE(record.ok());
    const RuntimeWatchdogRecord& r = **record;
    EXPECT_TRUE(r.profileIds.empty());
    EXPECT_EQ(r.route, "/");
    EXPECT_FALSE(r.lastReloadRoute || r.lastHeartbeat || r.lastRecovery || r.active);
    EXPECT_EQ(r.reloadCount, 0u);
    EXPECT_TRUE(r.visible && r.online);
  }
  EXPECT_FALSE(state.pending_update.lock().guard->has_value());
  EXPECT_FALSE(state.tray_items.lock().guard->has_value());
  EXPECT_FALSE(state.pending_login.lock().guard->has_value());
  EXPECT_EQ(*state.desktop_settings.lock().guard, settings);
  EXPECT_FALSE(state.crash_supervisor_slot.lock().guard->has_value());
  EXPECT_FALSE(state.sign_in_window.lock().guard->has_value());
  EXPECT_FALSE(*state.quit_requested.lock().guard);
  EXPECT_FALSE(*state.update_installing.lock().guard);
  EXPECT_TRUE(*state.maximize_pending.lock().guard);
}

// After desktop_settings is poisoned, lock_or returns the error passed in, and its sentence is
// checked. Every other member's lock still opens.
TEST(DesktopState, APoisonedMemberLeavesTheOthersUsable) {
  DesktopState state(DesktopSettings{}, false);
  state.desktop_settings.poison_for_test();
  auto settings = state.desktop_settings.lock_or(kDesktopSettingsUnavailable);
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.error().sentence(), "Desktop settings lock is unavailable");
  EXPECT_TRUE(state.watchdog_record.lock_or(kWatchdogRecordUnavailable).ok());
  EXPECT_TRUE(state.pending_update.lock_or(kPendingUpdateUnavailable).ok());
  EXPECT_TRUE(state.tray_items.lock_or(kTrayItemsUnavailable).ok());
  EXPECT_TRUE(state.pending_login.lock_or(kPendingLoginUnavailable).ok());
  EXPECT_TRUE(state.crash_supervisor_slot.lock_or(kCrashSupervisorSlotUnavailable).ok());
  EXPECT_TRUE(state.update_installing.lock_or(kUpdateInstallingUnavailable).ok());
}

// Before anything is registered, desktop_state fails with the sentence shown. Afterwards the
// second register call returns false, and every lookup returns the first object.
TEST(DesktopState, FirstRegistrationStaysAndLookupsFindIt) {
  DesktopHarness harness;
  EXPECT_EQ(desktop_state(harness.app()).value_or(nullptr), nullptr);
  Result<std::shared_ptr<DesktopState>> required = desktop_state(harness.app());
  ASSERT_FALSE(required.ok());
  EXPECT_EQ(required.error().sentence(),
            "state() called before manage() for zvk_quorvel_desktop::DesktopState");

  DesktopSettings first;
  first.lastRoute = "/first";
  DesktopSettings second;
  second.lastRoute = "/second";
  auto kept = std::make_shared<DesktopState>(first, false);
  EXPECT_TRUE(register_desktop_state(harness.app(), kept));
  EXPECT_FALSE(register_desktop_state(harness.app(), std::make_shared<DesktopState>(second, false)));

  EXPECT_EQ(desktop_state(harness.app()).value_or(nullptr), kept);
  ASSERT_TRUE(desktop_state(harness.app()).ok());
  EXPECT_EQ(desktop_state(harness.app()).value(), kept);

  testing::ScopedEnv env;
  env.set("ZVK_DESKTOP_WEB_URL", "http://localhost:14320");
  DesktopHarness::Outcome outcome = harness.call("desktop_info");
  ASSERT_TRUE(outcome.reply && outcome.reply->ok);
  EXPECT_NE(outcome.reply->success_json.find("\"webUrl\":\"http://localhost:14320/first\""),
            std::string::npos)
      << outcome.reply->success_json;
}

}  // namespace
}  // namespace zvk

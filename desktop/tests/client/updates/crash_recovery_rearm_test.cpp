// Re-arming crash recovery after a failed update install, with the application's own paths.

#include <gtest/gtest.h>

#include "headless_app.h"
#include "recovery/recovery.h"

namespace zvk {
namespace {

using testing::HeadlessApp;

// A stand-in supervisor at the application's executable path: it confirms and ends.
void put_confirming_supervisor(const HeadlessApp& h) {
  HeadlessApp::write(h.executable_path(), "#!/bin/sh\nprintf 'ready\\n' > \"$6\"\n");
  std::filesystem::permissions(h.executable_path(), std::filesystem::perms::owner_all);
}

TEST(RearmAfterFailedUpdate, ANewHandleReplacesTheOldOneAndTheMessageStays) {
  HeadlessApp h;
  auto state = h.manage_state();
  put_confirming_supervisor(h);
  *state->crash_supervisor_slot.lock().guard =
      HeadlessApp::stand_in_supervisor_handle(h.crash_recovery_dir());
  EXPECT_EQ(
      rearm_after_failed_update(h.app(), state->crash_supervisor_slot, "Unable to install desktop update: x"),
      "Unable to install desktop update: x");
  auto slot = state->crash_supervisor_slot.lock();
  ASSERT_TRUE(slot.guard->has_value());
  EXPECT_NE((*slot.guard)->intent_path.filename(), "intent-1-0000000000000001.state");
  EXPECT_EQ(HeadlessApp::read((*slot.guard)->intent_path), "armed\n");
}

TEST(RearmAfterFailedUpdate, AFailedRearmIsAppendedToTheMessage) {
  HeadlessApp h;  // nothing at the executable's path
  auto state = h.manage_state();
  const std::string answer = rearm_after_failed_update(h.app(), state->crash_supervisor_slot, "M");
  EXPECT_TRUE(
      answer.starts_with("M; desktop crash recovery could not be rearmed: Unable to start desktop crash "
                         "recovery: "))
      << answer;
  EXPECT_FALSE(state->crash_supervisor_slot.lock().guard->has_value());
}

TEST(RearmAfterFailedUpdate, APoisonedSlotLeavesTheNewSupervisorWithoutAHandle) {
  HeadlessApp h;
  auto state = h.manage_state();
  put_confirming_supervisor(h);
  state->crash_supervisor_slot.poison_for_test();
  auto rearmed = rearm_crash_recovery(h.app(), state->crash_supervisor_slot);
  ASSERT_FALSE(rearmed.ok());
  EXPECT_EQ(rearmed.error().sentence(), "Desktop crash supervisor state is unavailable");
}

}  // namespace
}  // namespace zvk

// Re-arming crash recovery, with the application's own paths: after a failed update install, and when
// the watch finds its supervisor gone.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "gated_supervisor.h"
#include "headless_app.h"
#include "recovery/recovery.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;
using testing::await_supervisor_handle;
using testing::GatedSupervisor;
using testing::HeadlessApp;

std::vector<std::filesystem::path> intent_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with("intent-")) found.push_back(e.path());
  }
  return found;
}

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

// The watch re-arms a lost supervisor without the slot's lock: a quit on the main thread meanwhile is
// recorded at once, and the new supervisor, stored once it has confirmed, reads that quit.
TEST(SupervisorWatch, AQuitWhileANewSupervisorConfirmsIsRecordedAtOnceForIt) {
  HeadlessApp h;
  auto state = h.manage_state();
  GatedSupervisor next(h);
  std::shared_ptr<CrashSupervisorSlot> slot(state, &state->crash_supervisor_slot);
  // A supervisor that has already ended, with its intent still "armed": the watch replaces it.
  *slot->lock().guard = HeadlessApp::stand_in_supervisor_handle(h.crash_recovery_dir());
  watch_crash_supervisor(h.app(), slot);
  ASSERT_TRUE(next.await_started(10s)) << "the new supervisor was not started";

  const auto before = std::chrono::steady_clock::now();
  record_recovery_intent(*slot, RecoveryIntent::CleanExit);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the quit waited for the confirmation";

  const auto intents = intent_files(h.crash_recovery_dir());
  ASSERT_EQ(intents.size(), 1u) << "only the new supervisor's intent";
  EXPECT_EQ(HeadlessApp::read(intents[0]), "clean_exit\n");
  next.let_go();
  {
    auto held = await_supervisor_handle(*slot, 10s);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ((**held)->intent_path, intents[0]);
  }
  next.let_go();
  EXPECT_EQ(next.await_seen(10s), "clean_exit\n");
}

}  // namespace
}  // namespace zvk

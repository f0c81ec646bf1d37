/*
 * Drives handle_run_event on a headless app. It covers which run events write a pending maximize
 * back to the window-state file, and how an exit request records restart or clean_exit in the
 * crash supervisor's intent file. It also checks that a missing state, an empty slot, a prevented
 * exit or a poisoned slot each leave that file as it was. DesktopState comes from manage_state,
 * and a handle is placed into its slot under the slot's lock before the event is sent.
 */
#include "client/entry/run_event_handler.h"

#include <gtest/gtest.h>

#include "headless_app.h"

namespace zvk {
namespace {

using testing::HeadlessApp;

// maximize_pending true stands for a saved maximize not yet written back. Ready and ExitRequested
// neither prevent the exit nor touch the file. Only Exit rewrites it, pretty-printed with
// two-space indent and maximized now true.
TEST(RunEventHandlerTest, TheExitWritesThePendingMaximizeBackAndNothingElseDoes) {
  HeadlessApp h;
  HeadlessApp::write(h.window_state_path(), R"({"main":{"maximized":false}})");
  h.manage_state({}, true);
  for (auto kind : {shell::RunEventKind::Ready, shell::RunEventKind::ExitRequested}) {
    shell::RunEvent event{kind, 0, false};
    handle_run_event(h.app(), event);
    EXPECT_FALSE(event.prevent_exit);
    EXPECT_EQ(HeadlessApp::read(h.window_state_path()), R"({"main":{"maximized":false}})");
  }
  shell::RunEvent exit{shell::RunEventKind::Exit, 0, false};
  handle_run_event(h.app(), exit);
  EXPECT_EQ(HeadlessApp::read(h.window_state_path()), "{\n  \"main\": {\n    \"maximized\": true\n  }\n}");
}

TEST(RunEventHandlerTest, AnExitRequestRecordsRestartForTheRestartCodeAndCleanExitOtherwise) {
  struct Case {
    std::optional<int> code;
    const char* want;
  };
  const Case cases[] = {
      {2147483647, "restart\n"}, {0, "clean_exit\n"}, {1, "clean_exit\n"}, {std::nullopt, "clean_exit\n"}};
  for (const auto& c : cases) {
    HeadlessApp h;
    auto state = h.manage_state();
    CrashSupervisorHandle handle = HeadlessApp::stand_in_supervisor_handle(h.crash_recovery_dir());
    // The intent path is copied out before the handle is moved into the slot, where it is reached
    // only under the lock.
    const auto intent = handle.intent_path;
    *state->crash_supervisor_slot.lock().guard = std::move(handle);
    shell::RunEvent event{shell::RunEventKind::ExitRequested, c.code, false};
    handle_run_event(h.app(), event);
    EXPECT_FALSE(event.prevent_exit);
    EXPECT_EQ(HeadlessApp::read(intent), c.want) << c.code.value_or(-1);
    // A restart replaces the program in this process: the supervisor is awaited and its handle gone.
    EXPECT_EQ(state->crash_supervisor_slot.lock().guard->has_value(), c.code != 2147483647)
        << c.code.value_or(-1);
  }
}

// Every path in this test must leave the intent file reading armed.
TEST(RunEventHandlerTest, WithoutAHandleOrWithAPoisonedSlotTheIntentKeepsItsWord) {
  HeadlessApp none;
  shell::RunEvent without_state{shell::RunEventKind::ExitRequested, 0, false};
  handle_run_event(none.app(), without_state);  // no DesktopState: nothing to do

  HeadlessApp h;
  auto state = h.manage_state();
  // The file is written by hand while the slot is still empty, so the request has no handle to
  // record through.
  const auto intent = h.crash_recovery_dir() / "intent-1-0000000000000001.state";
  HeadlessApp::write(intent, "armed\n");
  shell::RunEvent event{shell::RunEventKind::ExitRequested, 0, false};
  handle_run_event(h.app(), event);
  EXPECT_EQ(HeadlessApp::read(intent), "armed\n");

  *state->crash_supervisor_slot.lock().guard =
      HeadlessApp::stand_in_supervisor_handle(h.crash_recovery_dir());
  // An exit without a code that a plug-in prevented: the client runs on, still armed.
  shell::RunEvent prevented{shell::RunEventKind::ExitRequested, std::nullopt, true};
  handle_run_event(h.app(), prevented);
  EXPECT_EQ(HeadlessApp::read(intent), "armed\n");

  // Once the slot is poisoned, the request that recorded clean_exit in the earlier test leaves the
  // file alone, even though a handle is now stored.
  state->crash_supervisor_slot.poison_for_test();
  handle_run_event(h.app(), event);
  EXPECT_EQ(HeadlessApp::read(intent), "armed\n");
}

}  // namespace
}  // namespace zvk

/*
 * Checks that only the Exit run event writes the pending maximize into the window-state file:
 * Ready and ExitRequested leave the file as written and never set prevent_exit.
 */
#include "client/entry/run_event_handler.h"

#include <gtest/gtest.h>

#include "headless_app.h"

namespace zvk {
namespace {

using testing::HeadlessApp;

TEST(RunEventHandlerTest, TheExitWritesThePendingMaximizeBackAndNothingElseDoes) {
  HeadlessApp h;
  HeadlessApp::write(h.window_state_path(), R"({"main":{"maximized":false}})");
  // Seeds default settings with a pending maximized flag of true, which only the Exit event turns
  // into the stored true.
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

}  // namespace
}  // namespace zvk

/*
 * Tests main-window behaviour: the pure close rule decide_close, the real close path through
 * handle_main_window_event on a headless window, and how poisoned locks, a missing tray host, and
 * quitting change it. Further tests cover the open, hide and quit commands, the one-time restore
 * and write-back of a saved maximize, and title syncing. A close that ends the app writes
 * clean_exit to an armed supervisor's intent file and prints kNoTrayHostLine.
 */
#include "client/window/main_window.h"

#include <gtest/gtest.h>

#include "client/tray/tray_icon.h"
#include "headless_app.h"

namespace zvk {
namespace {

using testing::HeadlessApp;

// Quitting, or close to tray being off, always closes. Otherwise the window hides when a tray host
// shows the icon and quits when there is none.
TEST(MainWindowTest, TheCloseRuleHidesUnlessQuittingOrCloseToTrayIsOffAndQuitsWithoutATrayHost) {
  struct Case {
    bool quitting, close_to_tray, tray_shown;
    CloseDecision want;
  };
  const Case cases[] = {
      {false, true, true, CloseDecision::HideToTray}, {false, false, true, CloseDecision::Close},
      {true, true, true, CloseDecision::Close},       {true, false, true, CloseDecision::Close},
      {false, true, false, CloseDecision::Quit},      {false, false, false, CloseDecision::Close},
      {true, true, false, CloseDecision::Close},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_close(c.quitting, c.close_to_tray, c.tray_shown), c.want)
        << c.quitting << " " << c.close_to_tray << " " << c.tray_shown;
  }
}

// try_state may yield no DesktopState, and the handler must cope with that, as
// WithoutDesktopStateTheWindowCloses shows.
std::shared_ptr<shell::Window> open_main(HeadlessApp& h) {
  auto built = shell::WindowBuilder(h.app(), "main", "http://127.0.0.1:14320/").build();
  EXPECT_TRUE(built);
  auto window = std::move(built).value();
  shell::App app = h.app();
  window->on_window_event(
      [app, state = app.try_state<DesktopState>()](shell::Window& w, shell::WindowEvent& e) {
        handle_main_window_event(app, state.get(), w, e);
      });
  return window;
}

// Poisoned locks fall back to hiding: unreadable settings count as close to tray, and an
// unreadable quit flag counts as not quitting. NoHost builds the tray but reports no host, while
// None builds no tray at all, and both quit when close to tray is on.
TEST(MainWindowTest, ACloseRequestFollowsTheRuleAndItsLocks) {
  enum class Tray { Shown, NoHost, None };
  struct Case {
    const char* what;
    bool close_to_tray;
    bool quitting;
    bool poison_settings;
    bool poison_quit;
    Tray tray;
    bool want_hidden;  // else closed
    bool want_quit;    // the close ends the client as a quit does
  };
  const Case cases[] = {
      {"close to tray hides", true, false, false, false, Tray::Shown, true, false},
      {"close to tray off closes", false, false, false, false, Tray::Shown, false, false},
      {"quitting closes", true, true, false, false, Tray::Shown, false, false},
      {"a poisoned settings lock reads as close to tray", false, false, true, false, Tray::Shown, true,
       false},
      {"a poisoned quit lock reads as not quitting", true, true, false, true, Tray::Shown, true, false},
      {"close to tray with no tray host quits", true, false, false, false, Tray::NoHost, false, true},
      {"close to tray with no tray icon quits", true, false, false, false, Tray::None, false, true},
      {"close to tray off with no tray host closes", false, false, false, false, Tray::NoHost, false, false},
  };
  for (const auto& c : cases) {
    HeadlessApp h;
    auto state = h.manage_state({false, false, c.close_to_tray, "/trade"});
    *state->quit_requested.lock().guard = c.quitting;
    if (c.tray != Tray::None) {
      ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>())) << c.what;
      h.backend().tray("main")->host = c.tray == Tray::Shown;
    }
    if (c.poison_settings) state->desktop_settings.poison_for_test();
    if (c.poison_quit) state->quit_requested.poison_for_test();
    open_main(h);
    ::testing::internal::CaptureStderr();
    h.backend().request_close("main");
    h.backend().pump();
    const std::string said = ::testing::internal::GetCapturedStderr();
    auto window = h.backend().window("main");
    EXPECT_EQ(!window->destroyed, c.want_hidden) << c.what;
    if (c.want_hidden) {
      EXPECT_FALSE(window->visible) << c.what;
    }
    if (c.want_quit) {
      EXPECT_EQ(h.backend().quit_code, 0) << c.what;
      EXPECT_TRUE(*state->quit_requested.lock().guard) << c.what;
      EXPECT_EQ(said, std::string(kNoTrayHostLine) + "\n") << c.what;
    } else {
      EXPECT_EQ(said, "") << c.what;
    }
  }
}

// The clean exit is recorded before the app quits, so the supervisor does not treat the ending as
// a crash.
TEST(MainWindowTest, ACloseWithoutATrayHostRecordsACleanExitForTheArmedSupervisor) {
  HeadlessApp h;
  auto state = h.manage_state();
  ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>()));
  h.backend().tray("main")->host = false;
  CrashSupervisorHandle handle = HeadlessApp::stand_in_supervisor_handle(h.crash_recovery_dir());
  const auto intent = handle.intent_path;
  *state->crash_supervisor_slot.lock().guard = std::move(handle);
  open_main(h);
  ::testing::internal::CaptureStderr();
  h.backend().request_close("main");
  h.backend().pump();
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(HeadlessApp::read(intent), "clean_exit\n");
  EXPECT_EQ(h.backend().quit_code, 0);
}

TEST(MainWindowTest, WithoutDesktopStateTheWindowCloses) {
  HeadlessApp h;
  open_main(h);
  h.backend().request_close("main");
  h.backend().pump();
  EXPECT_TRUE(h.backend().window("main")->destroyed);
}

// After quit sets the flag, a close request destroys the window instead of hiding it.
TEST(MainWindowTest, QuitSetsTheFlagAndEndsWithZeroAndTheNextCloseGoesThrough) {
  HeadlessApp h;
  auto state = h.manage_state();
  open_main(h);
  desktop_window_quit(h.app());
  h.backend().pump();
  EXPECT_TRUE(*state->quit_requested.lock().guard);
  EXPECT_EQ(h.backend().quit_code, 0);
  h.backend().request_close("main");
  h.backend().pump();
  EXPECT_TRUE(h.backend().window("main")->destroyed);
}

TEST(MainWindowTest, QuitRecordsACleanExitForTheArmedSupervisor) {
  HeadlessApp h;
  auto state = h.manage_state();
  CrashSupervisorHandle handle = HeadlessApp::stand_in_supervisor_handle(h.crash_recovery_dir());
  const auto intent = handle.intent_path;
  *state->crash_supervisor_slot.lock().guard = std::move(handle);
  desktop_window_quit(h.app());
  // Written by the quit itself, before the loop hears the exit request.
  EXPECT_EQ(HeadlessApp::read(intent), "clean_exit\n");
  h.backend().pump();
  EXPECT_EQ(h.backend().quit_code, 0);
}

// With no "main" window, both commands return without creating one.
TEST(MainWindowTest, WithoutWindowMainTheCommandsDoNothing) {
  HeadlessApp h;
  h.manage_state();
  desktop_window_open(h.app());
  desktop_window_hide_to_tray(h.app());
  EXPECT_EQ(h.backend().window("main"), nullptr);
}

TEST(MainWindowTest, ShowAndHide) {
  HeadlessApp h;
  auto state = h.manage_state();
  open_main(h);
  desktop_window_hide_to_tray(h.app());
  auto window = h.backend().window("main");
  EXPECT_FALSE(window->visible);
  window->minimized = true;
  // Opening shows, unminimizes and focuses exactly once.
  desktop_window_open(h.app());
  EXPECT_TRUE(window->visible);
  EXPECT_FALSE(window->minimized);
  EXPECT_EQ(window->focus_count, 1);
}

TEST(MainWindowTest, ThePendingMaximizeIsAppliedOnceAtTheFirstShow) {
  HeadlessApp h;
  HeadlessApp::write(h.window_state_path(),
                     R"({"main":{"maximized":true,"width":800,"height":600,"x":1,"y":2}})");
  // The second argument to manage_state starts maximize_pending set.
  auto state = h.manage_state({}, true);
  open_main(h);
  auto window = h.backend().window("main");
  // Opening does not maximize, only the first show does, and that show clears the pending flag.
  ASSERT_FALSE(window->maximized);
  show_main_window(h.app());
  EXPECT_TRUE(window->maximized);
  EXPECT_FALSE(*state->maximize_pending.lock().guard);
  ASSERT_TRUE(h.app().get_window("main")->unmaximize());
  show_main_window(h.app());
  EXPECT_FALSE(window->maximized) << "a later show restores nothing";
}

TEST(MainWindowTest, APoisonedMaximizeLockRestoresNothing) {
  HeadlessApp h;
  HeadlessApp::write(h.window_state_path(), R"({"main":{"maximized":true}})");
  auto state = h.manage_state({}, true);
  state->maximize_pending.poison_for_test();
  open_main(h);
  show_main_window(h.app());
  EXPECT_FALSE(h.backend().window("main")->maximized);
}

TEST(MainWindowTest, ThePendingMaximizeIsWrittenBackAtExitOnlyWhileStillPending) {
  // A pending maximize rewrites the file with main.maximized true, pretty-printed with sorted keys
  // and the other entries kept. The file stays untouched when nothing is pending, the lock is
  // poisoned, or there is no state.
  const std::string saved = R"({"main":{"width":800,"maximized":false},"aux":{"b":1,"a":2}})";
  const std::string rewritten =
      "{\n  \"aux\": {\n    \"a\": 2,\n    \"b\": 1\n  },\n  \"main\": {\n    \"maximized\": true,\n"
      "    \"width\": 800\n  }\n}";
  struct Case {
    const char* what;
    bool pending;
    bool poison;
    bool registered;
    std::string want;
  };
  const Case cases[] = {
      {"pending", true, false, true, rewritten},
      {"not pending", false, false, true, saved},
      {"poisoned", true, true, true, saved},
      {"no state", true, false, false, saved},
  };
  for (const auto& c : cases) {
    HeadlessApp h;
    HeadlessApp::write(h.window_state_path(), saved);
    if (c.registered) {
      auto state = h.manage_state({}, c.pending);
      if (c.poison) state->maximize_pending.poison_for_test();
    }
    persist_pending_maximize(h.app(), h.app().try_state<DesktopState>().get());
    EXPECT_EQ(HeadlessApp::read(h.window_state_path()), c.want) << c.what;
  }
}

TEST(MainWindowTest, TheSavedMaximizedFlagIsReadFromThePluginsFile) {
  HeadlessApp h;
  // A missing file reads as not maximized.
  EXPECT_FALSE(read_saved_maximized(h.app()));
  HeadlessApp::write(h.window_state_path(), R"({"main":{"maximized":true}})");
  EXPECT_TRUE(read_saved_maximized(h.app()));
}

TEST(MainWindowTest, BlankTitlesLeaveTheWindowTitle) {
  HeadlessApp h;
  auto window = open_main(h);
  // Leading and trailing whitespace, including a no-break space and an ideographic space, is
  // trimmed. A title that is blank after trimming leaves the previous title in place.
  sync_window_title(*window, "  Trade \u00A0");
  EXPECT_EQ(h.backend().window("main")->current_title, "Trade");
  sync_window_title(*window, " \t\u3000");
  EXPECT_EQ(h.backend().window("main")->current_title, "Trade");
}

}  // namespace
}  // namespace zvk

/*
 * Runs setup_desktop_app on a headless app. It covers the main window's attributes and scripts,
 * the loopback grant, a hidden start that keeps a saved maximize pending, rejection of an ftp
 * origin, crash-recovery arming with and without a runnable supervisor, and the engine host's
 * start and stop. Each test sets ZVK_DESKTOP_WEB_URL through ScopedEnv, mostly to a
 * ClosedLoopbackPort origin. The GatedSupervisor tests place a paced script at the executable path
 * to catch set-up while the supervisor is still confirming. await_supervisor_handle polls because
 * arming stores the handle on its own thread.
 */
#include "client/entry/setup_desktop_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <sstream>

#include "client/commands/page_bridge_script.h"
#include "client/entry/run_event_handler.h"
#include "client/page/desktop_info.h"
#include "client/settings/settings_file.h"
#include "engine/engine.h"
#include "engine/engine_host_test_access.h"
#include "engine/host/engine_host.h"
#include "gated_supervisor.h"
#include "headless_app.h"
#include "shell/local_scheme.h"
#include "support/closed_loopback_port.h"
#include "support/scoped_env.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;
using testing::await_supervisor_handle;
using testing::ClosedLoopbackPort;
using testing::GatedSupervisor;
using testing::HeadlessApp;

using testing::ScopedEnv;

// Hidden only when start_minimized is set and some argument is exactly --start-minimized or
// --autostart. Unlike the process mode, argument 0 is searched too. Other letter case, a value or
// an invalid byte make the argument not count.
TEST(SetupDesktopAppTest, StartsHiddenOnlyWhenLaunchedMinimizedAndWanted) {
  struct Case {
    std::vector<std::string> args;
    bool start_minimized;
    bool want;
  };
  const Case cases[] = {
      {{"zvk-quorvel", "--start-minimized"}, true, true},
      {{"zvk-quorvel", "--autostart"}, true, true},
      {{"--autostart"}, true, true},  // argument 0 counts too
      {{"zvk-quorvel", "--autostart"}, false, false},
      {{"zvk-quorvel", "--Start-Minimized"}, true, false},
      {{"zvk-quorvel", "--start-minimized=1"}, true, false},
      {{"zvk-quorvel", "--autostart\xFF"}, true, false},
      {{"zvk-quorvel"}, true, false},
  };
  for (const auto& c : cases) {
    // The last argument plus the flag label the failing row.
    EXPECT_EQ(decide_start_hidden(c.args, c.start_minimized), c.want)
        << c.args.back() << " " << c.start_minimized;
  }
}

// A loopback origin passes the origin check that rejects non-https origins elsewhere.
TEST(SetupDesktopAppTest, WindowMainHasEveryAttributeOfTheTable) {
  const ClosedLoopbackPort port;
  ScopedEnv web("ZVK_DESKTOP_WEB_URL", port.origin().c_str());
  HeadlessApp h;
  ASSERT_TRUE(setup_desktop_app(h.app()));
  auto window = h.backend().window("main");
  ASSERT_NE(window, nullptr);
  const auto& a = window->attributes;
  EXPECT_EQ(a.label, "main");
  EXPECT_EQ(a.url, shell::local_page_url("index.html"));
  EXPECT_EQ(a.title, "ZVK Quorvel | Model-Driven Trading Suite");
  // The braces are parenthesized because their comma would otherwise split the macro's arguments.
  EXPECT_EQ(a.inner_size, (shell::LogicalSize{1440, 960}));
  EXPECT_EQ(a.min_inner_size, (shell::LogicalSize{1024, 720}));
  EXPECT_TRUE(a.resizable);
  EXPECT_TRUE(a.decorations);
  EXPECT_TRUE(a.visible);
  EXPECT_EQ(a.theme, shell::Theme::Dark);
  EXPECT_EQ(a.background_color, (shell::Rgba{5, 19, 18, 255}));
  EXPECT_EQ(a.webview_background_color, (shell::Rgba{5, 19, 18, 255}));
  EXPECT_TRUE(a.on_document_title_changed);
  EXPECT_TRUE(a.on_navigation);
  EXPECT_TRUE(a.on_new_window);
  EXPECT_TRUE(a.on_page_load);
  ASSERT_FALSE(window->init_scripts.empty());
  EXPECT_EQ(window->init_scripts.back(), DESKTOP_BRIDGE_SCRIPT);
  EXPECT_EQ(window->theme, shell::Theme::Dark);
  ASSERT_FALSE(window->scripts.empty());
  EXPECT_EQ(window->scripts.back(), DESKTOP_BRIDGE_SCRIPT) << "the bridge is evaluated once at the end";
  // Set-up registers DesktopState when none was managed before.
  EXPECT_NE(h.app().try_state<DesktopState>(), nullptr);
}

TEST(SetupDesktopAppTest, TheLoopbackWebOriginMayCallFromWindowMain) {
  const ClosedLoopbackPort port;
  // The origin is padded with blanks, ends in a slash and uses the localhost host name, yet the
  // grant still appears, so set-up accepts this spelling as loopback.
  ScopedEnv web("ZVK_DESKTOP_WEB_URL", (" " + port.origin("localhost") + "/ ").c_str());
  HeadlessApp h;
  ASSERT_TRUE(setup_desktop_app(h.app()));
  auto grants = h.app().authority().grants_of("desktop_settings_get");
  EXPECT_FALSE(grants.empty());
}

// The saved window state is maximized. A hidden start leaves the window invisible and unmaximized
// with maximize_pending set for the Exit event to write back. A visible start maximizes at once
// and keeps nothing pending.
TEST(SetupDesktopAppTest, AHiddenStartKeepsTheSavedMaximizePending) {
  const ClosedLoopbackPort port;
  ScopedEnv web("ZVK_DESKTOP_WEB_URL", port.origin().c_str());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool start_minimized;
    bool want_visible;
    bool want_pending;
    bool want_maximized;
  };
  // The middle row shows that --autostart alone does not hide the window when start_minimized is
  // false.
  const Case cases[] = {
      {"hidden", {"zvk-quorvel", "--start-minimized"}, true, false, true, false},
      {"autostart without start minimized", {"zvk-quorvel", "--autostart"}, false, true, false, true},
      {"plain start", {"zvk-quorvel"}, true, true, false, true},
  };
  for (const auto& c : cases) {
    HeadlessApp h(c.args);
    HeadlessApp::write(h.settings_path(),
                       *encode_desktop_settings_file({c.start_minimized, c.start_minimized, true, "/trade"}));
    HeadlessApp::write(h.window_state_path(),
                       R"({"main":{"maximized":true,"width":1500,"height":1000,"x":5,"y":6}})");
    ASSERT_TRUE(setup_desktop_app(h.app())) << c.what;
    auto window = h.backend().window("main");
    EXPECT_EQ(window->attributes.visible, c.want_visible) << c.what;
    EXPECT_EQ(window->maximized, c.want_maximized) << c.what;
    auto state = h.app().try_state<DesktopState>();
    EXPECT_EQ(*state->maximize_pending.lock().guard, c.want_pending) << c.what;
  }
}

// Validation of the origin fails only after the main window exists, so the window stays even
// though set-up returns an error.
TEST(SetupDesktopAppTest, AnFtpWebOriginFailsAfterTheWindowExists) {
  ScopedEnv web("ZVK_DESKTOP_WEB_URL", "ftp://x");
  HeadlessApp h;
  auto done = setup_desktop_app(h.app());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().sentence(),
            "ZVK_DESKTOP_WEB_URL must use https outside debug builds except for loopback validation");
  EXPECT_NE(h.backend().window("main"), nullptr);
  EXPECT_TRUE(h.app().authority().grants_of("desktop_settings_get").empty()) << "no loopback grant";
}

// First block: with no file at the executable path, set-up logs one line and goes on with an empty
// slot. Second block: a runnable script that confirms gets armed.
TEST(SetupDesktopAppTest, ArmsCrashRecoveryOrGoesOnWithoutIt) {
  const ClosedLoopbackPort port;
  ScopedEnv web("ZVK_DESKTOP_WEB_URL", port.origin().c_str());
  {
    HeadlessApp h;  // nothing at the executable's path: the supervisor cannot start
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(setup_desktop_app(h.app()));
    // The engine host's threads may print their own line meanwhile (there is no engine bundle here).
    std::istringstream captured(::testing::internal::GetCapturedStderr());
    std::string err;
    // rfind at position 0 is a prefix test. Engine host lines are dropped so that only set-up's
    // own line is counted.
    for (std::string line; std::getline(captured, line);) {
      if (line.rfind("ZVK Quorvel desktop engine", 0) != 0) err += line + "\n";
    }
    EXPECT_TRUE(
        err.starts_with("ZVK Quorvel native crash recovery is unavailable: Unable to start desktop crash "
                        "recovery: "))
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    auto state = h.app().try_state<DesktopState>();
    EXPECT_FALSE(state->crash_supervisor_slot.lock().guard->has_value());
    EXPECT_NE(h.backend().window("main"), nullptr) << "set-up went on";
  }
  {
    HeadlessApp h;
    // A stand-in supervisor that confirms and stays until the test ends it.
    HeadlessApp::write(h.executable_path(), "#!/bin/sh\nprintf 'ready\\n' > \"$6\"\nexec sleep 30\n");
    // owner_all includes the execute bit the script needs.
    std::filesystem::permissions(h.executable_path(), std::filesystem::perms::owner_all);
    ASSERT_TRUE(setup_desktop_app(h.app()));
    auto state = h.app().try_state<DesktopState>();
    std::optional<CrashSupervisorHandle> handle;
    {
      auto slot = await_supervisor_handle(state->crash_supervisor_slot, 10s);
      ASSERT_TRUE(slot.has_value());
      // Arming wrote armed into an intent file under the crash-recovery folder.
      EXPECT_EQ(HeadlessApp::read((**slot)->intent_path), "armed\n");
      EXPECT_EQ((**slot)->intent_path.parent_path(), h.crash_recovery_dir());
      // Out of the slot first, so that the watch does not take its end for a lost supervisor.
      handle = std::exchange(**slot, std::nullopt);
    }
    // Without the kill, the script would sleep for its full 30 seconds past the test.
    ASSERT_TRUE(handle->process.kill().ok());
    (void)handle->process.wait();
  }
}

// Set-up's supervisor confirms without the slot's lock held: an exit request meanwhile is recorded at
// once, and the supervisor, stored once it has confirmed, reads it.
TEST(SetupDesktopAppTest, AnExitRequestWhileTheSupervisorConfirmsIsRecordedAtOnceForIt) {
  const ClosedLoopbackPort port;
  ScopedEnv web("ZVK_DESKTOP_WEB_URL", port.origin().c_str());
  HeadlessApp h;
  GatedSupervisor supervisor(h);
  ASSERT_TRUE(setup_desktop_app(h.app()));
  ASSERT_TRUE(supervisor.await_started(10s));
  auto state = h.app().try_state<DesktopState>();

  shell::RunEvent request{shell::RunEventKind::ExitRequested};
  const auto before = std::chrono::steady_clock::now();
  // The supervisor is held at its gate, so arming is still under way. A handler that waited on it
  // would exceed the one-second bound.
  handle_run_event(h.app(), request);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the exit request waited for the confirmation";

  // The first let lets the script write ready, after which arming stores the handle.
  supervisor.let_go();
  {
    auto slot = await_supervisor_handle(state->crash_supervisor_slot, 10s);
    ASSERT_TRUE(slot.has_value());
    // The intent already reads clean_exit, because the earlier request was recorded for the handle
    // stored later.
    EXPECT_EQ(HeadlessApp::read((**slot)->intent_path), "clean_exit\n");
  }
  // The second let makes the script copy its intent file ($3) into the seen FIFO, showing that the
  // process itself read clean_exit.
  supervisor.let_go();
  EXPECT_EQ(supervisor.await_seen(10s), "clean_exit\n");
}

TEST(SetupDesktopAppTest, DesktopInfoAskedWhileTheSupervisorConfirmsGivesTheArmingsOutcome) {
  const ClosedLoopbackPort port;
  ScopedEnv web("ZVK_DESKTOP_WEB_URL", port.origin().c_str());
  HeadlessApp h;
  GatedSupervisor supervisor(h);
  ASSERT_TRUE(setup_desktop_app(h.app()));
  ASSERT_TRUE(supervisor.await_started(10s));
  auto state = h.app().try_state<DesktopState>();

  // desktop_info runs on its own thread because it is expected to block until arming ends.
  auto asked = std::async(std::launch::async, [&] { return desktop_info(*state); });
  // Still pending after 300 ms counts as waiting for the arming.
  EXPECT_EQ(asked.wait_for(300ms), std::future_status::timeout) << "answered before the arming ended";
  supervisor.let_go();
  ASSERT_EQ(asked.wait_for(10s), std::future_status::ready);
  auto info = asked.get();
  ASSERT_TRUE(info) << info.error().sentence();
  EXPECT_TRUE(info->crashRecoveryAvailable);
}

TEST(SetupDesktopAppTest, AnEarlierDesktopStateStays) {
  const ClosedLoopbackPort port;
  ScopedEnv web("ZVK_DESKTOP_WEB_URL", port.origin().c_str());
  HeadlessApp h;
  // A DesktopState managed before set-up is kept; the same pointer comes back.
  auto first = h.manage_state({true, false, false, "/first"});
  ASSERT_TRUE(setup_desktop_app(h.app()));
  EXPECT_EQ(h.app().try_state<DesktopState>(), first);
}

TEST(SetupDesktopAppTest, TheEngineHostIsStartedAndRegisteredAndTheExitStopsIt) {
  const ClosedLoopbackPort port;
  ScopedEnv web("ZVK_DESKTOP_WEB_URL", port.origin().c_str());
  // With null passed for these two variables, the host falls back to the web origin as its API URL
  // and to the engine folder under the local data directory. It also requires no signature.
  ScopedEnv api("ZVK_DESKTOP_API_URL", nullptr);
  ScopedEnv engine_dir("ZVK_DESKTOP_ENGINE_DIR", nullptr);
  HeadlessApp h;
  ASSERT_TRUE(setup_desktop_app(h.app()));
  auto host = h.app().try_state<EngineHost>();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->web_url(), port.origin());
  EXPECT_EQ(host->api_url(), port.origin());
  EXPECT_EQ(host->engine_dir(), h.app().paths().app_local_data_dir / "engine");
  EXPECT_FALSE(host->signature_required());
  EXPECT_TRUE(host->app()->desktop_services().ok()) << "the engine's requests reach the client's services";
  {
    // The running flag is read under its own mutex through the test-access class.
    std::lock_guard lock(EngineHostTestAccess::running(*host).mutex);
    EXPECT_TRUE(EngineHostTestAccess::running(*host).value);
  }
  shell::RunEvent exit{shell::RunEventKind::Exit, 0, false};
  // Exit marks the host stopping and ends its supervisor before it returns, so the flag is already
  // false.
  handle_run_event(h.app(), exit);
  EXPECT_TRUE(host->stopping());
  std::lock_guard lock(EngineHostTestAccess::running(*host).mutex);
  EXPECT_FALSE(EngineHostTestAccess::running(*host).value) << "the supervisor has ended";
}

}  // namespace
}  // namespace zvk

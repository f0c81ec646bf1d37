#include "client/settings/settings_store.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "headless_app.h"
#include "shell/window.h"

namespace zvk {
namespace {

using testing::HeadlessApp;
using P = DesktopSettingsPatch;

const std::string kEventPrefix =
    "window.dispatchEvent(new CustomEvent('zvk-desktop-settings-changed', { detail: ";

std::shared_ptr<shell::headless::HeadlessWindow> open_main(HeadlessApp& h) {
  auto built = shell::WindowBuilder(h.app(), "main", "http://127.0.0.1:14320/").build();
  EXPECT_TRUE(built);
  return h.backend().window("main");
}

std::vector<std::string> settings_events(const shell::headless::HeadlessWindow& window) {
  std::vector<std::string> events;
  for (const auto& script : window.scripts) {
    if (script.rfind(kEventPrefix, 0) == 0) events.push_back(script);
  }
  return events;
}

TEST(SettingsStoreTest, APatchIsKeptInMemoryOnDiskInTheStartAtLoginEntryAndInEveryPage) {
  struct Case {
    const char* what;
    DesktopSettings before;
    P patch;
    DesktopSettings want;
    std::optional<bool> autostart;  // the entry afterwards; none: never asked
  };
  const Case cases[] = {
      {"start at login on", {}, P{true, {}, {}}, {true, false, true, "/trade"}, true},
      {"start at login off clears start minimized",
       {true, true, true, "/bots"},
       P{false, true, {}},
       {false, false, true, "/bots"},
       false},
      {"start minimized alone needs start at login",
       {},
       P{{}, true, {}},
       {false, false, true, "/trade"},
       std::nullopt},
      {"the entry is asked again for an unchanged value",
       {true, false, true, "/x"},
       P{true, {}, {}},
       {true, false, true, "/x"},
       true},
      {"an empty patch still saves and tells the page",
       {false, true, false, "/y"},
       P{},
       {false, true, false, "/y"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    HeadlessApp h;
    auto state = h.manage_state(c.before);
    auto window = open_main(h);
    auto result = apply_settings_patch(h.app(), *state, c.patch);
    ASSERT_TRUE(result) << c.what << ": " << result.error().sentence();
    EXPECT_EQ(*result, c.want) << c.what;
    EXPECT_EQ(*state->desktop_settings.lock().guard, c.want) << c.what;
    EXPECT_EQ(HeadlessApp::read(h.settings_path()), *encode_desktop_settings_file(c.want)) << c.what;
    if (c.autostart) {
      EXPECT_EQ(h.backend().autostart_entries.size(), *c.autostart ? 1u : 0u) << c.what;
      if (*c.autostart) {
        EXPECT_EQ(h.backend().autostart_entries.begin()->second.args,
                  std::vector<std::string>{"--autostart"});
      }
    } else {
      EXPECT_TRUE(h.backend().autostart_entries.empty()) << c.what;
    }
    auto events = settings_events(*window);
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(events[0], kEventPrefix + encode_settings_info(make_desktop_settings_info(c.want)) + " }));")
        << c.what;
  }
}

TEST(SettingsStoreTest, AStartAtLoginFailureStopsBeforeTheSave) {
  for (bool enable : {true, false}) {
    HeadlessApp h;
    auto state = h.manage_state({true, true, true, "/trade"});
    auto window = open_main(h);
    h.backend().failures.autostart = true;
    auto result = apply_settings_patch(h.app(), *state, P{enable, {}, false});
    ASSERT_FALSE(result);
    const std::string want =
        enable ? "Unable to enable Start with Windows: " : "Unable to disable Start with Windows: ";
    EXPECT_EQ(result.error().sentence().rfind(want, 0), 0u) << result.error().sentence();
    EXPECT_GT(result.error().sentence().size(), want.size()) << "the plug-in's cause follows";
    DesktopSettings patched{enable, enable, false, "/trade"};
    EXPECT_EQ(*state->desktop_settings.lock().guard, patched) << "memory stays patched";
    EXPECT_EQ(HeadlessApp::read(h.settings_path()), "<missing>");
    EXPECT_TRUE(settings_events(*window).empty());
  }
}

TEST(SettingsStoreTest, APoisonedSettingsLockChangesNothing) {
  HeadlessApp h;
  auto state = h.manage_state();
  auto window = open_main(h);
  state->desktop_settings.poison_for_test();
  auto result = apply_settings_patch(h.app(), *state, P{true, true, false});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence(), "Desktop settings lock is unavailable");
  EXPECT_TRUE(h.backend().autostart_entries.empty());
  EXPECT_EQ(HeadlessApp::read(h.settings_path()), "<missing>");
  EXPECT_TRUE(settings_events(*window).empty());
  auto got = desktop_settings_get(*state);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().sentence(), "Desktop settings lock is unavailable");
}

TEST(SettingsStoreTest, ASaveFailureKeepsMemoryPatchedAndSendsNoEvent) {
  HeadlessApp h;
  auto state = h.manage_state();
  auto window = open_main(h);
  std::filesystem::create_directories(h.settings_path());  // a folder where the file should be
  auto result = apply_settings_patch(h.app(), *state, P{{}, {}, false});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence().rfind("Unable to write desktop settings: ", 0), 0u)
      << result.error().sentence();
  EXPECT_FALSE(state->desktop_settings.lock().guard->closeToTray);
  EXPECT_TRUE(settings_events(*window).empty());
}

TEST(SettingsStoreTest, WithoutATrayOrAWindowThePatchStillSucceeds) {
  HeadlessApp h;
  auto state = h.manage_state();
  ASSERT_EQ(h.app().tray_by_id("main"), nullptr);
  auto result = desktop_settings_set(h.app(), *state, P{{}, {}, false});
  ASSERT_TRUE(result) << result.error().sentence();
  EXPECT_EQ(
      encode_settings_info(*result),
      R"({"available":true,"platform":"windows","startWithWindows":false,"startMinimized":false,"closeToTray":false})");
}

TEST(SettingsStoreTest, TheAnswersNeverCarryTheRoute) {
  HeadlessApp h;
  auto state = h.manage_state({true, false, true, "/secret"});
  auto info = desktop_settings_get(*state);
  ASSERT_TRUE(info);
  EXPECT_EQ(
      encode_settings_info(*info),
      R"({"available":true,"platform":"windows","startWithWindows":true,"startMinimized":false,"closeToTray":true})");
  EXPECT_EQ(
      nlohmann::json::parse(encode_settings_info(*info)).dump(),
      R"({"available":true,"closeToTray":true,"platform":"windows","startMinimized":false,"startWithWindows":true})");
}

TEST(SettingsStoreTest, ConcurrentPatchesEndWithTheNewestSettingsOnDisk) {
  HeadlessApp h;
  auto state = h.manage_state();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 30; ++n)
        (void)apply_settings_patch(h.app(), *state, P{{}, {}, (n + t) % 2 == 0});
    });
  }
  for (auto& t : threads)
    t.join();
  DesktopSettings in_memory = *state->desktop_settings.lock().guard;
  EXPECT_EQ(HeadlessApp::read(h.settings_path()), *encode_desktop_settings_file(in_memory));
}

TEST(SettingsStoreTest, LoadingReadsTheRoamingFolderAndFallsBackToTheDefaults) {
  HeadlessApp h;
  EXPECT_EQ(load_desktop_settings(h.app()), DesktopSettings{});
  HeadlessApp::write(h.settings_path(),
                     R"({"startWithWindows":true,"startMinimized":true,"closeToTray":false})");
  EXPECT_EQ(load_desktop_settings(h.app()), (DesktopSettings{true, true, false, "/trade"}));
  HeadlessApp::write(h.settings_path(), "\xEF\xBB\xBF{}");
  EXPECT_EQ(load_desktop_settings(h.app()), DesktopSettings{});
}

// What saves cut short by a kill left in the folder goes at load; what a running writer has stays.
TEST(SettingsStoreTest, LoadingRemovesTheTemporaryFilesOfEndedWriters) {
  HeadlessApp h;
  const auto folder = h.settings_path().parent_path();
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string ended = "zvk-tmp-" + std::to_string(child) + "-7-00000000000000ff";
  const std::vector<std::string> left = {".desktop-settings.json." + ended + ".tmp",
                                         "..window-state.json." + ended + ".tmp"};
  // The user's files, some named like the writer's temporaries.
  const std::vector<std::string> mine = {"notes.tmp", ".notes.json." + ended + ".tmp",
                                         "my-notes-" + ended + "XX.txt"};
  for (const auto& name : left)
    HeadlessApp::write(folder / name, "{");
  for (const auto& name : mine)
    HeadlessApp::write(folder / name, "mine");
  EXPECT_EQ(load_desktop_settings(h.app()), DesktopSettings{});
  for (const auto& name : left)
    EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  for (const auto& name : mine)
    EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
}

}  // namespace
}  // namespace zvk

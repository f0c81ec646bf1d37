/*
 * Tests the desktop client's tray, driven through HeadlessApp with a backend that records trays
 * and windows and can inject failures. create_tray builds the tray from the DesktopState settings
 * and stores the menu items in tray_items. Later clicks and menu choices are queued and take
 * effect only after pump(). The toggle, state-reading and tooltip commands are checked for their
 * answers, their error sentences and what they leave behind. Across these cases that means the
 * saved settings file, the live menu items, and the scripts sent to the main window.
 */
#include "client/tray/tray_icon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "client/settings/settings_store.h"
#include "client/tray/tray_menu.h"
#include "headless_app.h"
#include "shell/app_core.h"
#include "shell/window.h"

namespace zvk {
namespace {

using testing::HeadlessApp;

// A menu check item's two flags as the backend reports them, compared against what
// desktop_tray_menu_state reads.
struct Live {
  bool checked;
  bool enabled;
};

// The live state of the check item `id` on the tray as the backend holds it.
Live live_item(HeadlessApp& h, std::string_view id) {
  auto tray = h.backend().tray("main");
  EXPECT_TRUE(tray && tray->menu);
  // Returning {false, false} after a failed EXPECT lets the calling test go on and report its own
  // mismatches instead of dereferencing null.
  if (!tray || !tray->menu) return {false, false};
  auto item = tray->menu->item(id);
  EXPECT_TRUE(item) << id;
  if (!item) return {false, false};
  return {item->is_checked().value_or(false), item->is_enabled().value_or(false)};
}

// The main window starts hidden, so a test can see whether a tray click or the open item made it
// visible.
std::shared_ptr<shell::Window> hidden_main_window(HeadlessApp& h) {
  auto built = shell::WindowBuilder(h.app(), "main", "http://127.0.0.1:14320/").visible(false).build();
  EXPECT_TRUE(built);
  return built ? *built : nullptr;
}

// Settings are {startWithWindows on, startMinimized off, closeToTray off, "/trade"}.
// start_minimized is still enabled because start with Windows is on, which gives the read state
// {{true, true}, {false, true}, {false, true}}.
TEST(CreateTrayTest, TheTrayShowsTheDefaultIconAndTheMenuOfTheSettings) {
  HeadlessApp h;
  auto state = h.manage_state({true, false, false, "/trade"});
  ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>())) << "create_tray";
  auto tray = h.backend().tray("main");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->icon.width, 32u);
  EXPECT_EQ(tray->icon.rgba, h.app().core().context().default_window_icon.rgba);
  EXPECT_EQ(tray->tooltip, std::nullopt);
  ASSERT_TRUE(tray->menu);
  EXPECT_EQ(tray->menu->items().size(), 5u);
  EXPECT_TRUE(live_item(h, "start_with_windows").checked);
  EXPECT_TRUE(live_item(h, "start_minimized").enabled);
  EXPECT_FALSE(live_item(h, "close_to_tray").checked);
  ASSERT_NE(h.app().tray_by_id("main"), nullptr);
  // The read state lists checked then enabled for start with Windows, start minimized and close to
  // tray, in that order.
  auto read = desktop_tray_menu_state(*state);
  ASSERT_TRUE(read) << read.error().sentence();
  EXPECT_EQ(*read, (DesktopTrayMenuState{{true, true}, {false, true}, {false, true}}));
}

// The managed settings are the opposite of the fallback menu: start with Windows and start
// minimized on, close to tray off. The fallback menu shows start with Windows unchecked, start
// minimized disabled and close to tray checked. So in the first two cases, seeing the fallback
// proves the settings were not used.
TEST(CreateTrayTest, WithoutUsableStateTheMenuShowsTheDefaults) {
  struct Case {
    const char* what;
    bool manage;
    bool poison_settings;
    bool poison_items;
  };
  const Case cases[] = {
      {"no desktop state", false, false, false},
      {"settings lock poisoned", true, true, false},
      {"tray items lock poisoned: the tray is made, the items are kept nowhere", true, false, true},
  };
  for (const auto& c : cases) {
    HeadlessApp h;
    std::shared_ptr<DesktopState> state;
    if (c.manage) state = h.manage_state({true, true, false, "/trade"});
    if (c.poison_settings) state->desktop_settings.poison_for_test();
    if (c.poison_items) state->tray_items.poison_for_test();
    ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>())) << c.what;
    if (!c.poison_items) {
      EXPECT_FALSE(live_item(h, "start_with_windows").checked) << c.what;
      EXPECT_FALSE(live_item(h, "start_minimized").enabled) << c.what;
      EXPECT_TRUE(live_item(h, "close_to_tray").checked) << c.what;
    }
    // With tray_items poisoned, create_tray still succeeds and the tray exists. The built items
    // are not stored, so tray_items stays empty.
    if (c.poison_items) {
      EXPECT_TRUE(h.backend().tray("main")) << c.what;
      EXPECT_EQ(state->tray_items.lock().guard->has_value(), false) << c.what;
    }
  }
}

TEST(CreateTrayTest, FailuresOfTheShellAndAMissingIconFailTheSetUp) {
  {
    // An empty default icon makes create_tray fail before anything reaches the backend.
    HeadlessApp h({"zvk-quorvel"}, shell::RgbaImage{});
    auto made = create_tray(h.app(), h.app().try_state<DesktopState>());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().sentence(), "default icon missing");
    EXPECT_EQ(h.backend().tray("main"), nullptr);
  }
  {
    HeadlessApp h;
    h.manage_state();
    h.backend().failures.menu_build = true;
    auto made = create_tray(h.app(), h.app().try_state<DesktopState>());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().sentence(), "Injected failure: menu build");
    EXPECT_EQ(h.backend().tray("main"), nullptr);
  }
  {
    HeadlessApp h;
    auto state = h.manage_state();
    // When the backend refuses to create the tray, the items are already in tray_items. Storing
    // them comes before the tray is created, and a failure does not undo it.
    h.backend().failures.create_tray = true;
    auto made = create_tray(h.app(), h.app().try_state<DesktopState>());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().sentence(), "Injected failure: create tray");
    EXPECT_EQ(h.app().tray_by_id("main"), nullptr);
    EXPECT_TRUE(state->tray_items.lock().guard->has_value()) << "the stored items stay";
  }
}

TEST(TrayIconEventTest, OnlyAReleasedLeftClickShowsTheMainWindow) {
  using Kind = shell::TrayIconEvent::Kind;
  using shell::ButtonState;
  using shell::MouseButton;
  struct Case {
    const char* what;
    shell::TrayIconEvent event;
    bool want_shown;
  };
  // Only a left button released on a single click shows the window. A pressed button, other
  // buttons, a double click and pointer movement all leave it hidden.
  const Case cases[] = {
      {"left click released", {Kind::Click, MouseButton::Left, ButtonState::Up}, true},
      {"left button pressed", {Kind::Click, MouseButton::Left, ButtonState::Down}, false},
      {"right click", {Kind::Click, MouseButton::Right, ButtonState::Up}, false},
      {"middle click", {Kind::Click, MouseButton::Middle, ButtonState::Up}, false},
      {"double click", {Kind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {"pointer enters", {Kind::Enter, MouseButton::Left, ButtonState::Up}, false},
      {"pointer moves", {Kind::Move, MouseButton::Left, ButtonState::Up}, false},
      {"pointer leaves", {Kind::Leave, MouseButton::Left, ButtonState::Up}, false},
  };
  for (const auto& c : cases) {
    HeadlessApp h;
    h.manage_state();
    hidden_main_window(h);
    ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>()));
    h.backend().click_tray("main", c.event);
    h.backend().pump();
    EXPECT_EQ(h.backend().window("main")->visible, c.want_shown) << c.what;
  }
}

TEST(TrayMenuEventTest, OpenShowsTheWindowAndUnknownIdsDoNothing) {
  HeadlessApp h;
  auto state = h.manage_state();
  hidden_main_window(h);
  ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>()));
  // Ids passed to handle_tray_menu_event are exact: "Open" and "" match nothing. Neither shows the
  // window nor writes the settings file, which h.read reports as "<missing>". Choosing the real
  // item "open" through the backend does show it.
  handle_tray_menu_event(h.app(), state.get(), "Open");
  handle_tray_menu_event(h.app(), state.get(), "");
  h.backend().pump();
  EXPECT_FALSE(h.backend().window("main")->visible);
  EXPECT_EQ(h.read(h.settings_path()), "<missing>");
  h.backend().choose_menu_item("main", "open");
  h.backend().pump();
  EXPECT_TRUE(h.backend().window("main")->visible);
}

// closeToTray is on, yet the quit item still ends the client with code 0 and sets quit_requested.
TEST(TrayMenuEventTest, QuitEndsTheClientWithZeroEvenWhenClosingHidesToTheTray) {
  HeadlessApp h;
  auto state = h.manage_state({false, false, true, "/trade"});
  hidden_main_window(h);
  ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>()));
  h.backend().choose_menu_item("main", "quit");
  h.backend().pump();
  EXPECT_EQ(h.backend().quit_code, 0);
  EXPECT_TRUE(*state->quit_requested.lock().guard);
}

// Choosing close_to_tray turns it from on to off in the state. The change is saved to the settings
// file, whose text has a space after the colon, and the rebuilt menu shows it unchecked. A script
// sent to the main window carries the new settings as compact JSON.
TEST(TrayMenuEventTest, ASwitchIsInvertedSavedAndTheMenuRebuilt) {
  HeadlessApp h;
  auto state = h.manage_state({false, false, true, "/trade"});
  auto window = hidden_main_window(h);
  ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>()));

  h.backend().choose_menu_item("main", "close_to_tray");
  h.backend().pump();
  EXPECT_FALSE(state->desktop_settings.lock().guard->closeToTray);
  EXPECT_NE(h.read(h.settings_path()).find("\"closeToTray\": false"), std::string::npos);
  EXPECT_FALSE(live_item(h, "close_to_tray").checked);
  ASSERT_FALSE(h.backend().window("main")->scripts.empty());
  EXPECT_NE(h.backend().window("main")->scripts.back().find("\"closeToTray\":false"), std::string::npos);

  // Start minimized follows start with Windows: enabled once it is on, disabled and cleared when off.
  h.backend().choose_menu_item("main", "start_minimized");
  // Start with Windows is off, so choosing start minimized leaves it false.
  h.backend().pump();
  EXPECT_FALSE(state->desktop_settings.lock().guard->startMinimized);
  h.backend().choose_menu_item("main", "start_with_windows");
  h.backend().pump();
  EXPECT_TRUE(live_item(h, "start_minimized").enabled);
  EXPECT_FALSE(live_item(h, "start_minimized").checked);
  h.backend().choose_menu_item("main", "start_minimized");
  h.backend().pump();
  EXPECT_TRUE(live_item(h, "start_minimized").checked);
  // Turning start with Windows off also clears start minimized. The settings end as {false, false,
  // false, "/trade"}, and the read state shows start minimized unchecked and disabled.
  h.backend().choose_menu_item("main", "start_with_windows");
  h.backend().pump();
  EXPECT_FALSE(live_item(h, "start_minimized").enabled);
  EXPECT_FALSE(live_item(h, "start_minimized").checked);
  EXPECT_EQ(*state->desktop_settings.lock().guard, (DesktopSettings{false, false, false, "/trade"}));

  auto read = desktop_tray_menu_state(*state);
  ASSERT_TRUE(read) << read.error().sentence();
  EXPECT_EQ(*read, (DesktopTrayMenuState{{false, true}, {false, false}, {false, true}}));
}

// With the settings lock poisoned, choosing a switch changes nothing and writes no settings file.
TEST(TrayMenuEventTest, APoisonedSettingsLockChangesNothing) {
  HeadlessApp h;
  auto state = h.manage_state();
  ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>()));
  state->desktop_settings.poison_for_test();
  h.backend().choose_menu_item("main", "close_to_tray");
  h.backend().pump();
  EXPECT_EQ(h.read(h.settings_path()), "<missing>");
}

TEST(RefreshTrayMenuTest, FailuresNameTheStepAndKeepTheOldItems) {
  {
    HeadlessApp h;
    auto state = h.manage_state();
    // With no tray, refresh_tray_menu succeeds without storing any items.
    EXPECT_TRUE(refresh_tray_menu(h.app(), *state, DesktopSettings{})) << "no tray: nothing to do";
    EXPECT_FALSE(state->tray_items.lock().guard->has_value());
  }
  {
    HeadlessApp h;
    auto state = h.manage_state();
    ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>()));
    auto old = state->tray_items.lock().guard->value().close_to_tray;
    h.backend().failures.menu_build = true;
    // A menu build failure is reported with the "Unable to build tray menu: " prefix, and the
    // stored items stay as they were.
    auto done = refresh_tray_menu(h.app(), *state, DesktopSettings{true, true, false, "/"});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().sentence(), "Unable to build tray menu: Injected failure: menu build");
    EXPECT_EQ(state->tray_items.lock().guard->value().close_to_tray, old);
  }
  {
    HeadlessApp h;
    auto state = h.manage_state();
    ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>()));
    // With tray_items poisoned, refresh fails with the lock sentence, yet the new menu with start
    // with Windows checked is already on the tray. The menu is set before the items are stored.
    state->tray_items.poison_for_test();
    auto done = refresh_tray_menu(h.app(), *state, DesktopSettings{true, true, false, "/"});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().sentence(), "Desktop tray menu lock is unavailable");
    EXPECT_TRUE(live_item(h, "start_with_windows").checked) << "the new menu is on the tray";
  }
}

TEST(TrayMenuStateTest, FailuresOfTheLockTheItemsAndTheReads) {
  {
    HeadlessApp h;
    auto state = h.manage_state();
    // Before create_tray, tray_items is empty, so reading reports the menu as unavailable. After
    // poisoning, it reports the lock as unavailable.
    auto read = desktop_tray_menu_state(*state);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().sentence(), "Desktop tray menu is unavailable");
    state->tray_items.poison_for_test();
    read = desktop_tray_menu_state(*state);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().sentence(), "Desktop tray menu lock is unavailable");
  }
  {
    // Items of a menu that is no longer on the tray cannot be read.
    HeadlessApp h;
    auto state = h.manage_state();
    ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>()));
    // Replacing the tray's menu leaves tray_items pointing at the old items. Reading fails at the
    // first item, start_with_windows, and the rfind check only tests the sentence's prefix.
    auto other = build_tray_menu(h.app(), DesktopSettings{});
    ASSERT_TRUE(other);
    ASSERT_TRUE(h.app().tray_by_id("main")->set_menu(other->menu));
    auto read = desktop_tray_menu_state(*state);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().sentence().rfind(
                  "Unable to read tray menu item 'start_with_windows' checked state: ", 0),
              0u)
        << read.error().sentence();
  }
}

TEST(TrayMenuStateTest, ReadingTheItemsNeverWaitsOnTheMainThread) {
  HeadlessApp h;
  auto state = h.manage_state({true, true, true, "/trade"});
  ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>()));
  // The test's thread is the main thread and does not run its queue while the other thread reads.
  auto reading = std::async(std::launch::async, [state] { return desktop_tray_menu_state(*state); });
  // The read finishes on another thread within ten seconds while the main thread never pumps. This
  // shows reading the items does not depend on the main thread running its queue.
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto read = reading.get();
  ASSERT_TRUE(read) << read.error().sentence();
  EXPECT_EQ(*read, (DesktopTrayMenuState{{true, true}, {true, true}, {true, true}}));
}

TEST(TrayMenuToggleTest, OnlyTheThreeSwitchIdsAreAccepted) {
  // Ids must match exactly, with no change of case or trailing space. "open" and "quit" are menu
  // items but not switches, so they are refused without writing settings.
  const char* unsupported[] = {"Close_to_tray", "close_to_tray ", "open", "quit", ""};
  for (const char* id : unsupported) {
    HeadlessApp h;
    auto state = h.manage_state();
    auto answer = desktop_tray_menu_toggle(h.app(), *state, {id});
    ASSERT_FALSE(answer) << id;
    EXPECT_EQ(answer.error().sentence(), "Unsupported tray menu item '" + std::string(id) + "'");
    EXPECT_EQ(h.read(h.settings_path()), "<missing>") << id;
  }
  HeadlessApp h;
  auto state = h.manage_state();
  state->desktop_settings.poison_for_test();
  // "open" is unsupported, yet the settings lock error comes back. The lock is taken before the id
  // is checked.
  auto answer = desktop_tray_menu_toggle(h.app(), *state, {"open"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().sentence(), "Desktop settings lock is unavailable");
}

TEST(TrayMenuToggleTest, TheSwitchIsInvertedUnderThePatchRules) {
  struct Case {
    const char* id;
    DesktopSettings before;
    DesktopSettings want;
  };
  // Turning start with Windows off also clears start minimized. Turning start minimized on while
  // start with Windows is off succeeds but leaves the settings unchanged. The answer equals
  // make_desktop_settings_info of the resulting settings.
  const Case cases[] = {
      {"close_to_tray", {false, false, true, "/a"}, {false, false, false, "/a"}},
      {"start_with_windows", {false, false, true, "/a"}, {true, false, true, "/a"}},
      {"start_with_windows", {true, true, true, "/a"}, {false, false, true, "/a"}},
      // Start minimized cannot turn on while start with Windows is off; that is no error.
      {"start_minimized", {false, false, true, "/a"}, {false, false, true, "/a"}},
      {"start_minimized", {true, false, true, "/a"}, {true, true, true, "/a"}},
  };
  for (const auto& c : cases) {
    HeadlessApp h;
    auto state = h.manage_state(c.before);
    ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>()));
    auto answer = desktop_tray_menu_toggle(h.app(), *state, {c.id});
    ASSERT_TRUE(answer) << c.id << ": " << answer.error().sentence();
    EXPECT_EQ(*answer, make_desktop_settings_info(c.want)) << c.id;
    EXPECT_EQ(*state->desktop_settings.lock().guard, c.want) << c.id;
    auto read = desktop_tray_menu_state(*state);
    ASSERT_TRUE(read) << c.id;
    EXPECT_EQ(read->startMinimized, (DesktopTrayItemState{c.want.startMinimized, c.want.startWithWindows}))
        << c.id;
  }
}

TEST(TrayMenuToggleTest, TheToggleRecordReadsAnObjectOrAOneElementArray) {
  struct Case {
    nlohmann::json value;
    std::optional<std::string> want_id;
    std::string want_error;
  };
  // An object is read by its itemId field, and other fields are ignored. An array must hold
  // exactly one string, and each other shape yields the error sentence given.
  const Case cases[] = {
      {{{"itemId", "close_to_tray"}, {"other", 1}}, "close_to_tray", ""},
      {nlohmann::json::array({"open"}), "open", ""},
      {nlohmann::json::array(), std::nullopt,
       "invalid length 0, expected struct DesktopTrayMenuToggle with 1 element"},
      {nlohmann::json::array({"a", "b"}), std::nullopt, "invalid length 2, expected fewer elements in array"},
      {nlohmann::json::object(), std::nullopt, "missing field `itemId`"},
      {{{"itemId", 5}}, std::nullopt, "invalid type: integer 5, expected a string"},
      {"close_to_tray", std::nullopt,
       "invalid type: string \"close_to_tray\", expected struct DesktopTrayMenuToggle"},
  };
  for (const auto& c : cases) {
    auto read = decode_tray_menu_toggle(c.value);
    if (c.want_id) {
      ASSERT_TRUE(read) << c.value.dump();
      EXPECT_EQ(read->itemId, *c.want_id);
    } else {
      ASSERT_FALSE(read) << c.value.dump();
      EXPECT_EQ(read.error().sentence(), c.want_error) << c.value.dump();
    }
  }
}

TEST(TrayMenuStateTest, TheAnswerIsCompactJsonInDeclaredOrder) {
  // Keys come out without spaces, in the order start with Windows, start minimized, close to tray,
  // and each item lists checked before enabled.
  auto text = encode_tray_menu_state({{true, true}, {false, true}, {true, false}});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\"startWithWindows\":{\"checked\":true,\"enabled\":true},"
            "\"startMinimized\":{\"checked\":false,\"enabled\":true},"
            "\"closeToTray\":{\"checked\":true,\"enabled\":false}}");
}

// Builds a string of n copies of unit, used to reach the tooltip limit.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += unit;
  return out;
}

TEST(TrayTooltipTest, TheLimitIsCountedInUtf16Units) {
  const std::string refused(kTrayTooltipRefused);
  struct Case {
    const char* what;
    std::optional<std::string> text;
    std::optional<std::string> want_error;
  };
  // The limit is 127 UTF-16 units. A four-byte UTF-8 character above U+FFFF counts as two, so 125
  // + 2 = 127 passes and 64 × 2 = 128 is refused. 127 three-byte characters count one unit each
  // and pass. A NUL anywhere is refused, and a refused text leaves "before" on the tray. An empty
  // text is set as given, and an absent one clears the tooltip.
  const Case cases[] = {
      {"127 units", repeat("a", 127), std::nullopt},
      {"128 units", repeat("a", 128), refused},
      {"126 units and one character above U+FFFF", repeat("a", 125) + "\xF0\x9F\x98\x80", std::nullopt},
      {"64 characters above U+FFFF are 128 units", repeat("\xF0\x9F\x98\x80", 64), refused},
      {"127 three-byte characters", repeat("\xE2\x82\xAC", 127), std::nullopt},
      {"a NUL", std::string("ab\0c", 4), refused},
      {"a NUL alone", std::string(1, '\0'), refused},
      {"empty", std::string(), std::nullopt},
      {"absent", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    HeadlessApp h;
    ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>()));
    ASSERT_TRUE(h.app().tray_by_id("main")->set_tooltip("before"));
    auto done = desktop_tray_set_tooltip(h.app(), c.text);
    auto tray = h.backend().tray("main");
    if (c.want_error) {
      ASSERT_FALSE(done) << c.what;
      EXPECT_EQ(done.error().sentence(), *c.want_error) << c.what;
      EXPECT_EQ(tray->tooltip, "before") << c.what;
    } else {
      ASSERT_TRUE(done) << c.what << ": " << done.error().sentence();
      EXPECT_EQ(tray->tooltip, c.text) << c.what;
    }
  }
}

TEST(TrayTooltipTest, WithoutATrayOrWhenTheShellRefuses) {
  {
    HeadlessApp h;
    auto done = desktop_tray_set_tooltip(h.app(), "hello");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().sentence(), "Desktop tray is unavailable");
    // The text is checked before the tray is looked up.
    done = desktop_tray_set_tooltip(h.app(), repeat("a", 200));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().sentence(), kTrayTooltipRefused);
  }
  {
    HeadlessApp h;
    ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>()));
    // A backend tooltip failure is wrapped with the "Unable to update tray tooltip: " prefix.
    h.backend().failures.tooltip = true;
    auto done = desktop_tray_set_tooltip(h.app(), "hello");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().sentence(), "Unable to update tray tooltip: Injected failure: tooltip");
  }
}

}  // namespace
}  // namespace zvk

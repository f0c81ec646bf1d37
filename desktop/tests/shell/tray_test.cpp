/*
 * Tests tray icons and their menus against the headless backend. The fixture builds a TestApp,
 * makes a five-item menu and creates tray "main" with callbacks that record each chosen menu id
 * and each icon event. Tests then act through the backend, which simulates menu choices and
 * clicks, and read back its per-tray record: menu, tooltip and the number of later menu
 * replacements. Failures are injected by setting flags in the backend's `failures`, then clearing
 * them again where later calls must succeed.
 */
#include "shell/tray.h"

#include <gtest/gtest.h>

#include "test_app.h"

namespace zvk::shell {
namespace {

using testing::TestApp;

// Items are id, label, enabled and checked, where nullopt makes a plain item with no check state.
// "start_minimized" is enabled only when `start_with_windows` is true, so menu_items(false) builds
// it disabled and unchecked.
std::vector<MenuItemAttributes> menu_items(bool start_with_windows) {
  return {{"open", "Open ZVK Quorvel", true, std::nullopt},
          {"start_with_windows", "Start with Windows", true, start_with_windows},
          {"start_minimized", "Start minimized", start_with_windows, false},
          {"close_to_tray", "Keep running in tray when closed", true, true},
          {"quit", "Quit", true, std::nullopt}};
}

struct Tray : ::testing::Test {
  TestApp t;
  std::vector<std::string> menu_events;
  std::vector<TrayIconEvent> icon_events;
  std::shared_ptr<TrayIcon> tray;

  void SetUp() override {
    t.build();
    auto menu = Menu::build(t.app, menu_items(false));
    ASSERT_TRUE(menu.ok());
    TrayAttributes attributes;
    attributes.id = "main";
    // A one-pixel image: width 1, height 1 and four RGBA bytes.
    attributes.icon = RgbaImage{1, 1, {0, 143, 160, 255}};
    attributes.menu = *menu;
    // Both callbacks capture `this`; the fixture outlives the tray during each test.
    attributes.on_menu_event = [this](App, const std::string& id) { menu_events.push_back(id); };
    attributes.on_icon_event = [this](App, const TrayIconEvent& e) { icon_events.push_back(e); };
    auto created = create_tray_icon(t.app, std::move(attributes));
    ASSERT_TRUE(created.ok()) << created.error().sentence();
    tray = *created;
  }
};

TEST_F(Tray, MenuItemsKeepTheirLiveStateAndEventsCarryTheItemId) {
  // The registry returns the very pointer create_tray_icon gave back.
  EXPECT_EQ(t.app.tray_by_id("main"), tray);
  auto record = t.backend->tray("main");
  ASSERT_TRUE(record->menu.has_value());
  auto minimized = record->menu->item("start_minimized");
  EXPECT_FALSE(minimized->is_enabled().value());
  EXPECT_FALSE(minimized->is_checked().value());
  // is_checked on a plain item is an error rather than false.
  EXPECT_FALSE(record->menu->item("open")->is_checked().ok());  // not a check item

  // Choosing "close_to_tray", built checked, flips it to unchecked, as checked below, and each
  // choice reaches the callback with its item id in order.
  t.backend->choose_menu_item("main", "close_to_tray");
  t.backend->choose_menu_item("main", "quit");
  EXPECT_EQ(menu_events, (std::vector<std::string>{"close_to_tray", "quit"}));
  EXPECT_FALSE(record->menu->item("close_to_tray")->is_checked().value());

  t.backend->click_tray("main",
                        TrayIconEvent{TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
  ASSERT_EQ(icon_events.size(), 1u);
  EXPECT_EQ(icon_events[0].button, MouseButton::Left);
}

TEST_F(Tray, ANewMenuReplacesTheOldOneWhoseItemsAreGone) {
  // This handle belongs to the old menu; after set_menu it answers with errors instead of stale
  // state.
  auto old_item = tray->menu()->item("start_minimized");
  auto rebuilt = Menu::build(t.app, menu_items(true));
  ASSERT_TRUE(rebuilt.ok());
  ASSERT_TRUE(tray->set_menu(*rebuilt).ok());
  EXPECT_FALSE(old_item->is_enabled().ok());
  EXPECT_TRUE(tray->menu()->item("start_minimized")->is_enabled().value());
  // Building the tray with its first menu is not counted, so one set_menu call gives 1.
  EXPECT_EQ(t.backend->tray("main")->menu_sets, 1);
}

TEST_F(Tray, TooltipIsSetRemovedAndItsFailureReported) {
  ASSERT_TRUE(tray->set_tooltip("Connected").ok());
  EXPECT_EQ(t.backend->tray("main")->tooltip, "Connected");
  ASSERT_TRUE(tray->set_tooltip(std::nullopt).ok());
  EXPECT_EQ(t.backend->tray("main")->tooltip, std::nullopt);
  // With the tooltip flag set, set_tooltip fails and its error sentence names the injected step.
  t.backend->failures.tooltip = true;
  auto status = tray->set_tooltip("x");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().sentence(), "Injected failure: tooltip");
}

TEST_F(Tray, MenusAndTraysThatCannotBeMadeAreErrors) {
  t.backend->failures.menu_build = true;
  EXPECT_FALSE(Menu::build(t.app, menu_items(false)).ok());
  t.backend->failures.menu_build = false;
  // Duplicate item ids and an empty id are refused even when the backend builds menus normally.
  EXPECT_FALSE(Menu::build(t.app, {{"a", "A"}, {"a", "again"}}).ok());
  EXPECT_FALSE(Menu::build(t.app, {{"", "no id"}}).ok());

  TrayAttributes again;
  again.id = "main";
  // A second tray under a taken id is refused before the backend is asked.
  EXPECT_FALSE(create_tray_icon(t.app, again).ok());  // the id is taken
  t.backend->failures.create_tray = true;
  again.id = "second";
  EXPECT_FALSE(create_tray_icon(t.app, again).ok());
  // A tray whose creation failed in the backend is never registered.
  EXPECT_EQ(t.app.tray_by_id("second"), nullptr);
}

}  // namespace
}  // namespace zvk::shell

/*
 * Tests how the tray menu is derived from DesktopSettings and built on a headless app.
 * tray_menu_items gives plain attribute values, which describe reduces to ItemWant so whole lists
 * compare with one EXPECT_EQ. build_tray_menu makes the real menu and also returns handles to its
 * three check items, and a shell failure comes back as the shell's own error sentence.
 */
#include "client/tray/tray_menu.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "headless_app.h"

namespace zvk {
namespace {

using testing::HeadlessApp;

// checked is nullopt for plain items such as open and quit and holds a value for check items, so
// an item that gains or loses its check box fails the comparison even when the label and enabled
// flag match.
struct ItemWant {
  std::string id;
  std::string label;
  bool enabled;
  std::optional<bool> checked;
};

std::vector<ItemWant> describe(const std::vector<shell::MenuItemAttributes>& items) {
  std::vector<ItemWant> out;
  for (const auto& i : items)
    out.push_back({i.id, i.label, i.enabled, i.checked});
  return out;
}

// Declared in the same namespace as ItemWant so the element comparison inside std::vector's
// operator== finds it by argument-dependent lookup.
bool operator==(const ItemWant& a, const ItemWant& b) {
  return a.id == b.id && a.label == b.label && a.enabled == b.enabled && a.checked == b.checked;
}

// Gives gtest a readable line per item when two lists differ, printing "none" for a plain item.
std::ostream& operator<<(std::ostream& out, const ItemWant& i) {
  return out << i.id << " '" << i.label << "' enabled=" << i.enabled
             << " checked=" << (i.checked ? (*i.checked ? "true" : "false") : "none");
}

TEST(TrayMenuTest, TheFiveItemsMirrorTheSettingsInTheirOrder) {
  struct Case {
    const char* what;
    DesktopSettings settings;
    bool want_start_minimized_enabled;
  };
  // Fields run startWithWindows, startMinimized, closeToTray, route. Start minimized is enabled
  // only when start with windows is on, so the defaults case expects it disabled.
  const Case cases[] = {
      {"defaults", {false, false, true, "/trade"}, false},
      {"start with windows on, minimized on", {true, true, false, "/trade"}, true},
      {"start with windows on, minimized off", {true, false, true, "/x"}, true},
      // A file may hold startMinimized without startWithWindows; the menu shows it checked but disabled.
      {"minimized from a file without start with windows", {false, true, true, "/trade"}, false},
  };
  for (const auto& c : cases) {
    // The order is fixed: open, the three check items, then quit.
    const std::vector<ItemWant> want = {
        {"open", "Open ZVK Quorvel", true, std::nullopt},
        {"start_with_windows", "Start with Windows", true, c.settings.startWithWindows},
        {"start_minimized", "Start minimized", c.want_start_minimized_enabled, c.settings.startMinimized},
        {"close_to_tray", "Keep running in tray when closed", true, c.settings.closeToTray},
        {"quit", "Quit", true, std::nullopt},
    };
    EXPECT_EQ(describe(tray_menu_items(c.settings)), want) << c.what;
  }
}

TEST(TrayMenuTest, TheCheckItemHandlesAreTheMenusOwnItems) {
  HeadlessApp h;
  // closeToTray is false here, and value_or(true) makes a missing check state fail instead of
  // passing.
  auto built = build_tray_menu(h.app(), DesktopSettings{true, true, false, "/trade"});
  ASSERT_TRUE(built) << built.error().sentence();
  const auto& items = built->menu.items();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items.front()->id(), "open");
  EXPECT_EQ(items.back()->id(), "quit");
  // Pointer equality shows the handles are the menu's own item objects and not separate copies.
  EXPECT_EQ(built->items.start_with_windows, items[1]);
  EXPECT_EQ(built->items.start_minimized, items[2]);
  EXPECT_EQ(built->items.close_to_tray, items[3]);
  EXPECT_EQ(built->items.close_to_tray->is_checked().value_or(true), false);
}

TEST(TrayMenuTest, AMenuTheShellCannotMakeGivesTheShellsError) {
  HeadlessApp h;
  // This flag makes the headless backend refuse the menu, and its error sentence must pass through
  // unchanged.
  h.backend().failures.menu_build = true;
  auto built = build_tray_menu(h.app(), DesktopSettings{});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().sentence(), "Injected failure: menu build");
}

}  // namespace
}  // namespace zvk

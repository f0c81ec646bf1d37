// Notifications, the tray and its menu as a tray host reads them over the bus, and the window state.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "fake_desktop_services.h"
#include "real_window_harness.h"
#include "shell/local_scheme.h"
#include "shell/tray.h"

namespace zvk::gtk_test {
namespace {

using nlohmann::json;
using shell::gtk::GVariantPtr;

TEST(DesktopServices, a_notification_body_is_escaped_only_for_a_server_that_reads_markup) {
  struct Case {
    const char* server;
    std::vector<std::string> capabilities;
    std::string want_body;
  };
  const Case cases[] = {
      {"a server of plain bodies", {"body"}, "a < b & c > d"},
      {"a server that reads markup", {"body", "body-markup"}, "a &lt; b &amp; c &gt; d"},
      {"a plain one again, after the markup one", {"actions", "body"}, "a < b & c > d"},
  };
  TestAppOptions options;
  options.plugins.push_back(std::make_unique<shell::NotificationPlugin>());
  TestApp::run(std::move(options), [&](shell::App app, TestApp&) {
    auto* notifications = app.plugin<shell::NotificationPlugin>();
    ASSERT_NE(notifications, nullptr);
    // One application, one server after another on its bus: each is asked what it reads.
    for (const auto& c : cases) {
      FakeDesktopServices services(c.capabilities);
      ASSERT_TRUE(services.ready()) << c.server;
      for (int i = 0; i < 2; ++i) {
        Status shown =
            notifications->show(shell::Notification{"Order filled", "a < b & c > d", std::nullopt});
        ASSERT_TRUE(shown.ok()) << c.server << ": " << shown.error().sentence();
      }
      ASSERT_TRUE(pump_until([&] { return services.notifications().size() == 2; })) << c.server;
      for (const auto& received : services.notifications()) {
        EXPECT_EQ(received.summary, "Order filled") << c.server;
        EXPECT_EQ(received.body, c.want_body) << c.server;
      }
      EXPECT_EQ(services.capability_queries(), 1) << c.server << ": asked once while it serves";
    }
  });
}

struct MenuRow {
  std::string label;
  bool check = false;
  int state = -1;
  bool enabled = true;
  int id = 0;
  friend bool operator==(const MenuRow& a, const MenuRow& b) {
    return a.label == b.label && a.check == b.check && a.state == b.state && a.enabled == b.enabled;
  }
};
std::ostream& operator<<(std::ostream& out, const MenuRow& r) {
  return out << "{" << r.label << (r.check ? " check " + std::to_string(r.state) : "")
             << (r.enabled ? "" : " disabled") << "}";
}

// The menu as a StatusNotifier host reads it: com.canonical.dbusmenu GetLayout of the item's menu.
std::vector<MenuRow> read_tray_menu(FakeDesktopServices& services, const RegisteredItem& item) {
  std::vector<MenuRow> rows;
  GVariantPtr menu = services.call(item.bus_name, item.object_path, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  if (!menu) return rows;
  GVariant* boxed_raw = nullptr;
  g_variant_get(menu.get(), "(v)", &boxed_raw);
  GVariantPtr boxed(boxed_raw);
  std::string menu_path = g_variant_get_string(boxed.get(), nullptr);
  const gchar* none[] = {nullptr};
  GVariantPtr layout = services.call(item.bus_name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                     g_variant_new("(ii^as)", 0, -1, none));
  if (!layout) return rows;
  GVariantPtr root(g_variant_get_child_value(layout.get(), 1));
  GVariantPtr children(g_variant_get_child_value(root.get(), 2));
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    GVariantPtr child_box(g_variant_get_child_value(children.get(), i));
    GVariantPtr child(g_variant_get_variant(child_box.get()));
    MenuRow row;
    g_variant_get_child(child.get(), 0, "i", &row.id);
    GVariantPtr props(g_variant_get_child_value(child.get(), 1));
    const gchar* text = nullptr;
    if (g_variant_lookup(props.get(), "label", "&s", &text)) row.label = text;
    if (g_variant_lookup(props.get(), "toggle-type", "&s", &text))
      row.check = std::string(text) == "checkmark";
    gint32 state = -1;
    if (g_variant_lookup(props.get(), "toggle-state", "i", &state)) row.state = state;
    gboolean enabled = TRUE;
    if (g_variant_lookup(props.get(), "enabled", "b", &enabled)) row.enabled = enabled;
    if (row.state < 0 && row.check) row.state = 0;
    rows.push_back(row);
  }
  return rows;
}

std::string menu_path_of(FakeDesktopServices& services, const RegisteredItem& item) {
  GVariantPtr menu = services.call(item.bus_name, item.object_path, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  GVariant* boxed_raw = nullptr;
  g_variant_get(menu.get(), "(v)", &boxed_raw);
  GVariantPtr boxed(boxed_raw);
  return g_variant_get_string(boxed.get(), nullptr);
}

TEST(DesktopServices, the_tray_menu_reads_back_with_its_check_states_and_code_changes_fire_no_event) {
  FakeDesktopServices services;
  ASSERT_TRUE(services.ready());
  TestApp::run(TestAppOptions{}, [&](shell::App app, TestApp&) {
    auto chosen = std::make_shared<std::vector<std::string>>();
    auto menu_of = [&](bool start_checked) {
      return shell::Menu::build(app, {{"show", "Show window", true, std::nullopt},
                                      {"start", "Start at login", true, start_checked},
                                      {"quit", "Quit", false, std::nullopt}});
    };
    auto menu = menu_of(false);
    ASSERT_TRUE(menu.ok()) << menu.error().sentence();
    shell::TrayAttributes attributes;
    attributes.id = "main";
    attributes.icon = shell::RgbaImage{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 200)};
    attributes.tooltip = "ZVK Shell Test";
    attributes.menu = *menu;
    attributes.on_menu_event = [chosen](shell::App, const std::string& id) { chosen->push_back(id); };
    auto tray = shell::create_tray_icon(app, attributes);
    ASSERT_TRUE(tray.ok()) << tray.error().sentence();
    ASSERT_TRUE(pump_until([&] { return services.registered_item().has_value(); }));
    RegisteredItem item = *services.registered_item();

    std::vector<MenuRow> want = {{"Show window"}, {"Start at login", true, 0}, {"Quit", false, -1, false}};
    std::vector<MenuRow> rows;
    EXPECT_TRUE(pump_until([&] { return (rows = read_tray_menu(services, item)) == want; }))
        << testing::PrintToString(rows);

    // A click of the host toggles the check item and reports the item once.
    ASSERT_EQ(rows.size(), 3u);
    GVariantPtr clicked =
        services.call(item.bus_name, menu_path_of(services, item), "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", rows[1].id, "clicked", g_variant_new_int32(0), 0u));
    EXPECT_TRUE(pump_until([&] { return chosen->size() == 1; }));
    EXPECT_EQ(*chosen, std::vector<std::string>{"start"});
    EXPECT_EQ((*tray)->menu()->item("start")->is_checked().value_or(false), true);
    want[1].state = 1;
    EXPECT_TRUE(pump_until([&] { return (rows = read_tray_menu(services, item)) == want; }))
        << testing::PrintToString(rows);

    // Code sets the check state: the host sees it, and no menu event comes back.
    auto unchecked = menu_of(false);
    ASSERT_TRUE(unchecked.ok());
    ASSERT_TRUE((*tray)->set_menu(*unchecked).ok());
    want[1].state = 0;
    EXPECT_TRUE(pump_until([&] { return (rows = read_tray_menu(services, item)) == want; }))
        << testing::PrintToString(rows);
    auto checked = menu_of(true);
    ASSERT_TRUE(checked.ok());
    ASSERT_TRUE((*tray)->set_menu(*checked).ok());
    want[1].state = 1;
    EXPECT_TRUE(pump_until([&] { return (rows = read_tray_menu(services, item)) == want; }))
        << testing::PrintToString(rows);
    pump_for(300ms);
    EXPECT_EQ(chosen->size(), 1u);

    // The tooltip becomes the item's title, which hosts show where they show one.
    ASSERT_TRUE((*tray)->set_tooltip(std::string("Bots running")).ok());
    std::string title;
    EXPECT_TRUE(pump_until([&] {
      GVariantPtr reply = services.call(item.bus_name, item.object_path, "org.freedesktop.DBus.Properties",
                                        "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"));
      if (!reply) return false;
      GVariant* boxed_raw = nullptr;
      g_variant_get(reply.get(), "(v)", &boxed_raw);
      GVariantPtr boxed(boxed_raw);
      title = g_variant_get_string(boxed.get(), nullptr);
      return title == "Bots running";
    })) << title;
  });
}

TEST(DesktopServices, the_window_state_is_written_and_restored_for_the_chosen_kinds) {
  TestAppOptions options;
  options.pages = {{"index.html", "<!doctype html><title>state</title>"}};
  shell::StateFlags flags;
  flags.size = flags.position = flags.decorations = true;
  options.plugins.push_back(std::make_unique<shell::WindowStatePlugin>(flags, std::vector<std::string>{}));
  std::string file;
  TestApp::run(std::move(options), [&](shell::App app, TestApp&) {
    auto* plugin = app.plugin<shell::WindowStatePlugin>();
    ASSERT_NE(plugin, nullptr);
    file = plugin->file_path().string();
    auto first =
        shell::WindowBuilder(app, "state", shell::local_page_url("index.html")).inner_size(640, 480).build();
    ASSERT_TRUE(first.ok());
    shell::WindowGeometry moved;
    moved.position = {40, 50};
    moved.size = {700, 520};
    moved.decorations = false;
    ASSERT_TRUE((*first)->set_geometry(moved, true, true, false, true, false, false).ok());
    auto matches = [&](shell::Window& w) {
      auto g = w.geometry();
      return g && g->size == moved.size && g->position == moved.position &&
             g->decorations == moved.decorations;
    };
    ASSERT_TRUE(pump_until([&] { return matches(**first); }));
    ASSERT_TRUE(plugin->save_window_state().ok());
    (void)(*first)->destroy();
    ASSERT_TRUE(pump_until([&] { return app.get_window("state") == nullptr; }));

    auto second =
        shell::WindowBuilder(app, "state", shell::local_page_url("index.html")).inner_size(640, 480).build();
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(pump_until([&] { return matches(**second); }));
    // Moved again, in a few steps as a drag does: the file follows without an exit once the moves stop.
    for (int step = 1; step <= 3; ++step) {
      moved.position = {40 + 10 * step, 50 + 10 * step};
      ASSERT_TRUE((*second)->set_geometry(moved, false, true, false, false, false, false).ok());
      EXPECT_TRUE(pump_until([&] { return matches(**second); }));
    }
    auto saved_position = [&]() -> std::optional<shell::Position> {
      std::ifstream in(file);
      json doc = json::parse(in, nullptr, false);
      if (!doc.is_object() || !doc.contains("state") || !doc["state"]["x"].is_number_integer() ||
          !doc["state"]["y"].is_number_integer())
        return std::nullopt;
      return shell::Position{doc["state"]["x"].get<int>(), doc["state"]["y"].get<int>()};
    };
    std::optional<shell::Position> seen;
    EXPECT_TRUE(pump_until([&] { return (seen = saved_position()) == moved.position; }))
        << (seen ? std::to_string(seen->x) + "," + std::to_string(seen->y) : "none");
    // Hidden (as in the tray) and then quit: the exit saves where the window was, not the stale
    // position GTK reports for a hidden window.
    ASSERT_TRUE((*second)->hide().ok());
  });
  std::ifstream in(file);
  json saved = json::parse(in, nullptr, false);
  ASSERT_TRUE(saved.is_object()) << file;
  EXPECT_EQ(saved["state"]["width"], 700);
  EXPECT_EQ(saved["state"]["height"], 520);
  EXPECT_EQ(saved["state"]["x"], 70);
  EXPECT_EQ(saved["state"]["y"], 80);
  EXPECT_FALSE(saved["state"].contains("maximized"));
  EXPECT_EQ(saved["state"]["decorations"], false);
}

}  // namespace
}  // namespace zvk::gtk_test

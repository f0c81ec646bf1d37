// Notifications, the tray and its menu as a tray host reads them over the bus, and the window state.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "dbus_stand_in.h"
#include "real_window_harness.h"
#include "shell/gtk/desktop_notifier.h"
#include "shell/local_scheme.h"
#include "shell/tray.h"
#include "support/files.h"

namespace zvk::gtk_test {
namespace {

using nlohmann::json;

// Whether a stand-in's event is of this kind.
auto event_is(std::string kind) {
  return [kind = std::move(kind)](const json& e) { return e.value("event", "") == kind; };
}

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
      std::string capabilities;
      for (const auto& capability : c.capabilities)
        capabilities += (capabilities.empty() ? "" : ",") + capability;
      DbusStandIn server("notification-server", {"--capabilities", capabilities});
      ASSERT_TRUE(server.ready()) << c.server << ": " << server.failure();
      for (int i = 0; i < 2; ++i) {
        std::optional<Status> shown;
        notifications->show(shell::Notification{"Order filled", "a < b & c > d", std::nullopt},
                            [&](Status status) { shown = std::move(status); });
        ASSERT_TRUE(pump_until([&] { return shown.has_value(); })) << c.server;
        ASSERT_TRUE(shown->ok()) << c.server << ": " << shown->error().sentence();
      }
      for (int i = 0; i < 2; ++i) {
        auto received = server.next(event_is("notify"));
        ASSERT_TRUE(received) << c.server << ": notification " << i;
        EXPECT_EQ((*received)["summary"], "Order filled") << c.server;
        EXPECT_EQ((*received)["body"], c.want_body) << c.server;
      }
      const auto events = server.events();
      EXPECT_EQ(std::count_if(events.begin(), events.end(), event_is("capabilities")), 1)
          << c.server << ": asked once while it serves";
    }
  });
}

// A notification server that never answers holds neither the main loop nor the page's other calls: the
// notification fails at its bound, and a call made meanwhile is answered at once.
TEST(DesktopServices, a_notification_server_that_never_answers_blocks_nothing) {
  TestAppOptions options;
  options.pages = {{"index.html", "<!doctype html><title>page</title>"}};
  options.plugins.push_back(std::make_unique<shell::NotificationPlugin>());
  TestApp::run(std::move(options), [&](shell::App app, TestApp&) {
    auto window = shell::WindowBuilder(app, "main", shell::local_page_url("index.html")).build();
    ASSERT_TRUE(window.ok());
    ASSERT_TRUE(wait_for_load(**window, shell::local_page_url("index.html")));
    DbusStandIn server("notification-server", {"--never-answer"});
    ASSERT_TRUE(server.ready()) << server.failure();
    auto* notifications = app.plugin<shell::NotificationPlugin>();
    ASSERT_NE(notifications, nullptr);
    std::optional<Status> shown;
    auto started = std::chrono::steady_clock::now();
    notifications->show(shell::Notification{"Order filled", "body", std::nullopt},
                        [&](Status status) { shown = std::move(status); });
    EXPECT_FALSE(shown.has_value()) << "answered before the server was asked";
    ASSERT_TRUE(server.next(event_is("unanswered")));
    // The server holds its call; a page call made now is answered while it does.
    EXPECT_EQ(run_js(**window, "return await window.__ZVK_SHELL__.invoke('echo', 'meanwhile')", 2s),
              json({{"ok", "meanwhile"}}));
    EXPECT_FALSE(shown.has_value());
    ASSERT_TRUE(pump_until([&] { return shown.has_value(); }, shell::gtk::kNotificationBound + 5s));
    ASSERT_FALSE(shown->ok());
    EXPECT_EQ(shown->error().sentence(), "The notification server did not answer within 4 seconds");
    EXPECT_GE(std::chrono::steady_clock::now() - started, shell::gtk::kNotificationBound);
  });
}

struct MenuRow {
  std::string label;
  bool check = false;
  int state = -1;
  bool enabled = true;
  friend bool operator==(const MenuRow&, const MenuRow&) = default;
};
std::ostream& operator<<(std::ostream& out, const MenuRow& r) {
  return out << "{" << r.label << (r.check ? " check " + std::to_string(r.state) : "")
             << (r.enabled ? "" : " disabled") << "}";
}

// The menu of a layout event, as a StatusNotifier host reads it (com.canonical.dbusmenu GetLayout).
std::vector<MenuRow> menu_rows(const json& layout) {
  std::vector<MenuRow> rows;
  for (const auto& item : layout.value("items", json::array())) {
    MenuRow row;
    row.label = item.value("label", "");
    row.check = item.value("toggleType", "") == "checkmark";
    row.state = item.value("toggleState", -1);
    row.enabled = item.value("enabled", true);
    if (row.state < 0 && row.check) row.state = 0;
    rows.push_back(row);
  }
  return rows;
}

// Waits for the host to read `want`, asking it to read the menu again every half second; the last menu
// read goes to `seen`.
bool menu_shows(DbusStandIn& host, const std::vector<MenuRow>& want, std::vector<MenuRow>& seen) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto shown = host.next(
        [&](const json& e) {
          if (!event_is("layout")(e)) return false;
          seen = menu_rows(e);
          return seen == want;
        },
        500ms);
    if (shown) return true;
    host.send({{"cmd", "layout"}});
  }
  return false;
}

// The item's Title property as the host reads it, until it is `want` (or ten seconds passed).
bool title_shows(DbusStandIn& host, const std::string& want, std::string& seen) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    host.send({{"cmd", "title"}});
    if (auto title = host.next(event_is("title"), 500ms)) {
      seen = title->value("title", "");
      if (seen == want) return true;
    }
  }
  return false;
}

// Waits until the window is on screen, has drawn two frames (GTK sends the moves and resizes it still owes
// in a frame's layout) and the X server has answered a round trip asked after them, and handles the
// events it sent before that answer: a move the window still had coming has been made by then.
bool window_settled(shell::Window& window) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(web_window(window).web_view()));
  auto frames = std::make_shared<int>(0);
  gtk_widget_add_tick_callback(
      top,
      [](GtkWidget*, GdkFrameClock*, gpointer data) {
        return ++**static_cast<std::shared_ptr<int>*>(data) < 2 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new std::shared_ptr<int>(frames),
      [](gpointer data) { delete static_cast<std::shared_ptr<int>*>(data); });
  if (!pump_until([&] { return gtk_widget_get_mapped(top) && *frames >= 2; })) return false;
  gdk_display_sync(gtk_widget_get_display(top));
  for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i)
    g_main_context_iteration(nullptr, FALSE);
  return true;
}

TEST(DesktopServices, the_tray_menu_reads_back_with_its_check_states_and_code_changes_fire_no_event) {
  DbusStandIn host("tray-host");
  ASSERT_TRUE(host.ready()) << host.failure();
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
    ASSERT_TRUE(host.next(event_is("registered")));

    std::vector<MenuRow> want = {{"Show window"}, {"Start at login", true, 0}, {"Quit", false, -1, false}};
    std::vector<MenuRow> rows;
    EXPECT_TRUE(menu_shows(host, want, rows)) << testing::PrintToString(rows);

    // A click of the host toggles the check item and reports the item once.
    host.send({{"cmd", "click"}, {"label", "Start at login"}});
    ASSERT_TRUE(host.next(event_is("clicked")));
    EXPECT_TRUE(pump_until([&] { return chosen->size() == 1; }));
    EXPECT_EQ(*chosen, std::vector<std::string>{"start"});
    EXPECT_EQ((*tray)->menu()->item("start")->is_checked().value_or(false), true);
    want[1].state = 1;
    EXPECT_TRUE(menu_shows(host, want, rows)) << testing::PrintToString(rows);

    // Code sets the check state: the host sees it, and no menu event comes back.
    auto unchecked = menu_of(false);
    ASSERT_TRUE(unchecked.ok());
    ASSERT_TRUE((*tray)->set_menu(*unchecked).ok());
    want[1].state = 0;
    EXPECT_TRUE(menu_shows(host, want, rows)) << testing::PrintToString(rows);
    auto checked = menu_of(true);
    ASSERT_TRUE(checked.ok());
    ASSERT_TRUE((*tray)->set_menu(*checked).ok());
    want[1].state = 1;
    EXPECT_TRUE(menu_shows(host, want, rows)) << testing::PrintToString(rows);
    // A click of the host after the code changes is the mark: an event they fired would come before it.
    host.send({{"cmd", "click"}, {"label", "Show window"}});
    ASSERT_TRUE(host.next(event_is("clicked")));
    EXPECT_TRUE(pump_until([&] { return !chosen->empty() && chosen->back() == "show"; }));
    EXPECT_EQ(chosen->size(), 2u);
    EXPECT_EQ(*chosen, (std::vector<std::string>{"start", "show"}));

    // The tooltip becomes the item's title, which hosts show where they show one.
    ASSERT_TRUE((*tray)->set_tooltip(std::string("Bots running")).ok());
    std::string title;
    EXPECT_TRUE(title_shows(host, "Bots running", title)) << title;
  });
}

// Whether a tray host shows the icon follows the host's name on the bus: it comes with the host, also one
// that starts after the icon, and goes with it.
TEST(DesktopServices, the_tray_knows_whether_a_tray_host_is_on_the_bus) {
  TestApp::run(TestAppOptions{}, [&](shell::App app, TestApp&) {
    shell::TrayAttributes attributes;
    attributes.id = "main";
    attributes.icon = shell::RgbaImage{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 200)};
    auto tray = shell::create_tray_icon(app, attributes);
    ASSERT_TRUE(tray.ok()) << tray.error().sentence();
    EXPECT_FALSE((*tray)->host_available()) << "no host yet";
    for (int round = 1; round <= 2; ++round) {
      {
        DbusStandIn host("tray-host");
        ASSERT_TRUE(host.ready()) << host.failure();
        EXPECT_TRUE(pump_until([&] { return (*tray)->host_available(); }))
            << "the host came, round " << round;
      }
      EXPECT_TRUE(pump_until([&] { return !(*tray)->host_available(); })) << "the host went, round " << round;
    }
  });
}

// A saved position on no monitor (one unplugged since, or a hostile file) is not restored as it stands:
// the window comes back onto the primary monitor, where it can be seen.
TEST(DesktopServices, a_window_saved_off_every_monitor_opens_on_the_primary_one) {
  TestAppOptions options;
  options.pages = {{"index.html", "<!doctype html><title>state</title>"}};
  shell::StateFlags flags;
  flags.size = flags.position = true;
  options.plugins.push_back(std::make_unique<shell::WindowStatePlugin>(flags, std::vector<std::string>{}));
  TestApp::run(std::move(options), [&](shell::App app, TestApp&) {
    auto path = app.plugin<shell::WindowStatePlugin>()->file_path();
    ASSERT_TRUE(path);
    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
    struct Case {
      const char* what;
      int x, y;
      bool stays;
    };
    const Case cases[] = {
        {"far off every monitor", 30000, 30000, false},
        {"left of and above them", -5000, -3000, false},
        {"on the monitor", 60, 70, true},
    };
    for (const auto& c : cases) {
      std::string text = "{\"off\":{\"x\":" + std::to_string(c.x) + ",\"y\":" + std::to_string(c.y) +
                         ",\"width\":400,\"height\":300}}";
      ASSERT_TRUE(replace_file_atomically(*path, text).ok());
      auto window = shell::WindowBuilder(app, "off", shell::local_page_url("index.html")).build();
      ASSERT_TRUE(window.ok());
      std::optional<shell::WindowGeometry> g;
      ASSERT_TRUE(pump_until([&] {
        auto now = (*window)->geometry();
        if (now && now->size == shell::LogicalSize{400, 300}) g = *now;
        return g.has_value();
      })) << c.what;
      ASSERT_TRUE(window_settled(**window)) << c.what;
      g = *(*window)->geometry();
      if (c.stays) {
        EXPECT_EQ(g->position, (shell::Position{c.x, c.y})) << c.what;
      } else {
        EXPECT_GE(g->position->x, screen.x) << c.what;
        EXPECT_GE(g->position->y, screen.y) << c.what;
        EXPECT_LE(g->position->x + 400, screen.x + screen.width) << c.what;
        EXPECT_LE(g->position->y + 300, screen.y + screen.height) << c.what;
      }
      (void)(*window)->destroy();
      ASSERT_TRUE(pump_until([&] { return app.get_window("off") == nullptr; }));
    }
  });
}

// The window as the window system shows it: its content (the web view) and the title bar that GTK draws
// above it where it draws one (on Wayland), against the work area of its monitor.
struct ShownWindow {
  GdkRectangle work_area{};
  int width = 0, height = 0;  // title bar and content
};
ShownWindow shown_window(shell::Window& window) {
  GtkWidget* view = GTK_WIDGET(web_window(window).web_view());
  GtkWidget* top = gtk_widget_get_toplevel(view);
  ShownWindow shown;
  gdk_monitor_get_workarea(
      gdk_display_get_monitor_at_window(gtk_widget_get_display(top), gtk_widget_get_window(top)),
      &shown.work_area);
  GtkAllocation content{};
  gtk_widget_get_allocation(view, &content);
  shown.width = content.width;
  shown.height = content.height;
  gtk_container_forall(
      GTK_CONTAINER(top),
      [](GtkWidget* child, gpointer data) {
        if (!gtk_widget_get_visible(child) ||
            !gtk_style_context_has_class(gtk_widget_get_style_context(child), "titlebar")) {
          return;
        }
        GtkAllocation bar{};
        gtk_widget_get_allocation(child, &bar);
        static_cast<ShownWindow*>(data)->height += bar.height;
      },
      &shown);
  return shown;
}

// The client's window asks for more than a 1280x1024 monitor holds, and a saved size can be anything up
// to what a window system takes: the window gets what its monitor's work area holds, its title bar
// included, so that the close button stays on the screen.
TEST(DesktopServices, a_window_larger_than_its_monitor_is_fitted_to_the_work_area_with_its_title_bar) {
  TestAppOptions options;
  options.pages = {{"index.html", "<!doctype html><title>fit</title>"}};
  shell::StateFlags flags;
  flags.size = true;
  options.plugins.push_back(
      std::make_unique<shell::WindowStatePlugin>(flags, std::vector<std::string>{"fit"}));
  TestApp::run(std::move(options), [&](shell::App app, TestApp&) {
    auto window = shell::WindowBuilder(app, "fit", shell::local_page_url("index.html"))
                      .inner_size(1440, 960)
                      .min_inner_size(1024, 720)
                      .build();
    ASSERT_TRUE(window.ok());
    ASSERT_TRUE(window_settled(**window));
    struct Case {
      const char* what;
      std::optional<shell::LogicalSize> restored;
    };
    const Case cases[] = {
        {"the first size", std::nullopt},
        {"a saved 32767x32767", shell::LogicalSize{32767, 32767}},
        {"a saved 16000x16000", shell::LogicalSize{16000, 16000}},
        {"a saved size that fits", shell::LogicalSize{1100, 800}},
    };
    for (const auto& c : cases) {
      shell::LogicalSize want{1440, 960};
      if (c.restored) {
        want = *c.restored;
        shell::WindowGeometry g;
        g.size = want;
        ASSERT_TRUE((*window)->set_geometry(g, true, false, false, false, false, false).ok()) << c.what;
      }
      // As large as it can be: the width it asked for or the whole area's, the height likewise; and no
      // larger than the area, title bar included.
      ShownWindow shown;
      auto fitted = [&] {
        shown = shown_window(**window);
        const int width = std::min<int>(static_cast<int>(want.width), shown.work_area.width);
        const bool tall = want.height >= shown.work_area.height;
        return shown.width == width && shown.height <= shown.work_area.height &&
               (!tall || shown.height >= shown.work_area.height - 2);
      };
      EXPECT_TRUE(pump_until(fitted) && window_settled(**window) && fitted())
          << c.what << ": " << shown.width << "x" << shown.height << " on " << shown.work_area.width << "x"
          << shown.work_area.height;
    }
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
    file = plugin->file_path().value_or("").string();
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

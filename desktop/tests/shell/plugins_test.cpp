/*
 * Drives the shell plug-ins through a TestApp over the headless backend and checks what each one
 * does and records. The plug-ins covered are single instance (its claim and hand-off), deep links
 * (from start arguments and later events), the opener, notifications and autostart, including
 * their failures, and the window-state plug-in, which restores and saves window geometry in
 * config/.window-state.json. Window-state saves come from an exit request, a closing window, a
 * delayed save after moves and resizes that is driven by a fake clock and pump, or a direct
 * save_window_state call. Most tests write the state file first, build the app, then inspect the
 * headless window record or read the file back. A failed restart is checked at the end.
 */
#include "shell/plugins/plugins.h"

#include <gtest/gtest.h>

#include <fstream>

#include "shell/restart.h"
#include "support/files.h"
#include "test_app.h"

namespace zvk::shell {
namespace {

using testing::TestApp;

TEST(SingleInstance, ASecondStartEndsWithZeroBeforeItsLoop) {
  TestApp t;
  bool set_up = false;
  AppBuilder builder;
  // The setup callback records whether it ran, and a second instance must end before setup.
  builder.plugin(std::make_unique<SingleInstancePlugin>(nullptr)).setup([&](App) -> Status {
    set_up = true;
    return {};
  });
  auto owned = std::make_unique<headless::HeadlessBackend>();
  // Makes the backend report that another instance already holds the claim.
  owned->first_instance = false;
  auto* backend = owned.get();
  auto built = builder.build(t.context(), std::move(owned));
  ASSERT_TRUE(built.ok());
  // run returns 0 without entering the loop, and the claim used the app identifier from the test
  // context.
  RunOutcome outcome = (*built)->run();
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_FALSE(set_up);
  EXPECT_EQ(backend->single_instance_claims, std::vector<std::string>{"com.example.test"});
}

TEST(SingleInstance, TheFirstInstanceHearsTheSecondOnesArguments) {
  TestApp t;
  std::vector<std::string> got;
  std::string folder;
  t.build(std::move(AppBuilder().plugin(
      std::make_unique<SingleInstancePlugin>([&](App, std::vector<std::string> args, std::string cwd) {
        got = std::move(args);
        folder = std::move(cwd);
      }))));
  // The backend passes the second start's arguments, argument zero included, and its working
  // folder to the plug-in's callback unchanged.
  t.backend->second_instance({"/usr/bin/app", "zvk-quorvel://desktop-login?code=C"}, "/home/u");
  EXPECT_EQ(got, (std::vector<std::string>{"/usr/bin/app", "zvk-quorvel://desktop-login?code=C"}));
  EXPECT_EQ(folder, "/home/u");
}

ShellContext deep_link_context(TestApp& t, std::vector<std::string> args) {
  ShellContext c = t.context();
  c.args = std::move(args);
  // Registers zvk-quorvel as the only scheme the deep-link plug-in accepts.
  c.plugin_config["deep-link"] = {{"desktop", {{"schemes", {"zvk-quorvel"}}}}};
  return c;
}

TEST(DeepLinks, StartLinksAreTheArgumentsOfTheConfiguredSchemes) {
  TestApp t;
  // The first argument is not taken as a link even though it matches the scheme. The other
  // arguments are trimmed of ASCII and Unicode white space, matched on the scheme without regard
  // to case and kept in order, while flags and other schemes are dropped.
  t.build(std::move(AppBuilder().plugin(std::make_unique<DeepLinkPlugin>())),
          deep_link_context(t, {"zvk-quorvel://argument-zero", " zvk-quorvel://desktop-login?code=C ",
                                "--autostart", "ZVK-QUORVEL://desktop-login/C", "https://example.com/",
                                "\tzvk-quorvel://desktop-login/T\r\n",
                                // Unicode white space, as the client trims it everywhere
                                "\u00a0zvk-quorvel://desktop-login/U\u2028\v"}));
  auto* plugin = t.app.plugin<DeepLinkPlugin>();
  ASSERT_NE(plugin, nullptr);
  auto links = plugin->current_links();
  ASSERT_TRUE(links.ok());
  ASSERT_TRUE(links->has_value());
  EXPECT_EQ(**links,
            (std::vector<std::string>{"zvk-quorvel://desktop-login?code=C", "ZVK-QUORVEL://desktop-login/C",
                                      "zvk-quorvel://desktop-login/T", "zvk-quorvel://desktop-login/U"}));
}

TEST(DeepLinks, NoStartLinksGivesNone) {
  TestApp t;
  t.build(std::move(AppBuilder().plugin(std::make_unique<DeepLinkPlugin>())),
          deep_link_context(t, {"/usr/bin/app"}));
  // With no matching argument the result is nullopt, not an empty list.
  EXPECT_EQ(t.app.plugin<DeepLinkPlugin>()->current_links().value(), std::nullopt);
}

TEST(DeepLinks, NewLinksArriveAsTheEventWithAJsonArrayOfUrls) {
  TestApp t;
  t.build(std::move(AppBuilder().plugin(std::make_unique<DeepLinkPlugin>())),
          deep_link_context(t, {"/usr/bin/app"}));
  std::vector<std::string> payloads;
  // Each batch is filtered to the configured scheme and sent as a JSON array. The second batch has
  // no match and emits no event at all, and events reach the listener only once pump runs.
  t.app.listen(std::string(kDeepLinkEvent), [&](const AppEvent& e) { payloads.push_back(e.payload); });
  t.backend->deep_links({"zvk-quorvel://desktop-login?code=C&completion=T", "https://other.example/"});
  t.backend->deep_links({"https://only.other.example/"});
  t.backend->pump();
  EXPECT_EQ(payloads, std::vector<std::string>{"[\"zvk-quorvel://desktop-login?code=C&completion=T\"]"});
}

// The plug-in's answer; the headless backend gives it at once.
Status shown_now(NotificationPlugin& plugin, Notification notification) {
  // The answer is captured through the callback; if the plug-in has not called it by the time show
  // returns, this reports an error instead of waiting.
  std::optional<Status> answer;
  plugin.show(std::move(notification), [&](Status status) { answer = std::move(status); });
  if (!answer) return Error("the notification plug-in did not answer");
  return *answer;
}

TEST(Plugins, NotificationsOpenerAndAutostartRecordOrReportTheirFailures) {
  TestApp t;
  AppBuilder builder;
  builder.plugin(std::make_unique<OpenerPlugin>())
      .plugin(std::make_unique<NotificationPlugin>())
      .plugin(std::make_unique<AutostartPlugin>(std::vector<std::string>{"--autostart"}));
  t.build(std::move(builder));
  auto* opener = t.app.plugin<OpenerPlugin>();
  auto* notes = t.app.plugin<NotificationPlugin>();
  auto* autostart = t.app.plugin<AutostartPlugin>();

  ASSERT_TRUE(opener->open_url("https://example.com/help").ok());
  ASSERT_TRUE(shown_now(*notes, {"Title", "Body", std::nullopt}).ok());
  // Autostart starts disabled, enable turns is_enabled true, and disable below turns it false
  // again.
  EXPECT_FALSE(autostart->is_enabled().value());
  ASSERT_TRUE(autostart->enable().ok());
  EXPECT_TRUE(autostart->is_enabled().value());
  EXPECT_EQ(t.backend->opened_urls, std::vector<std::string>{"https://example.com/help"});
  ASSERT_EQ(t.backend->notifications.size(), 1u);
  EXPECT_EQ(t.backend->notifications[0].body, "Body");
  // Both carry the product's name for the user to read, and the identifier that names the desktop
  // entry and the icon.
  ASSERT_EQ(t.backend->notification_senders.size(), 1u);
  EXPECT_EQ(t.backend->notification_senders[0].app_name, "Test");
  EXPECT_EQ(t.backend->notification_senders[0].identifier, "com.example.test");
  // The autostart entry is keyed by the identifier and records the executable and the arguments
  // given to the plug-in, --autostart here.
  const auto& entry = t.backend->autostart_entries.at("com.example.test");
  EXPECT_EQ(entry.app_name, "Test");
  EXPECT_EQ(entry.identifier, "com.example.test");
  EXPECT_EQ(entry.args, std::vector<std::string>{"--autostart"});
  EXPECT_EQ(entry.executable, "/usr/bin/test-app");
  ASSERT_TRUE(autostart->disable().ok());
  EXPECT_FALSE(autostart->is_enabled().value());

  // With every backend failure switched on, each call reports an error, is_enabled included,
  // instead of returning a false value.
  t.backend->failures.opener = true;
  t.backend->failures.notification = true;
  t.backend->failures.autostart = true;
  EXPECT_FALSE(opener->open_url("https://example.com/").ok());
  EXPECT_FALSE(shown_now(*notes, {"T", "B", std::nullopt}).ok());
  EXPECT_FALSE(autostart->enable().ok());
  EXPECT_FALSE(autostart->is_enabled().ok());
}

// Every state kind except visibility, so saved entries never carry visible.
StateFlags all_but_visible() {
  StateFlags f = StateFlags::all();
  f.visible = false;
  return f;
}

// The window-state plug-in for every kind but visibility, "main" left out of the restore at creation.
AppBuilder with_window_state() {
  return std::move(AppBuilder().plugin(
      std::make_unique<WindowStatePlugin>(all_but_visible(), std::vector<std::string>{"main"})));
}

TEST(WindowState, SavesAtTheExitRequestAndSkipsTheExcludedWindowAtCreation) {
  TestApp t;
  // The file lives under the context's config folder, and the plugin-owned entry holds a member
  // the plug-in does not know.
  const auto file = t.dir / "config" / ".window-state.json";
  ASSERT_TRUE(
      replace_file_atomically(
          file,
          R"({"main":{"x":10,"y":20,"width":800.0,"height":600.0,"maximized":true,"decorations":true,"fullscreen":false},"plugin-owned":{"keep":1}})")
          .ok());
  t.build(std::move(
      AppBuilder()
          .plugin(std::make_unique<WindowStatePlugin>(all_but_visible(), std::vector<std::string>{"main"}))
          .setup([](App app) -> Status {
            // The window is created at 1440 by 960 and exit is requested at once, so the only save
            // is the one made at the exit request.
            auto w = WindowBuilder(app, "main", local_page_url("index.html")).inner_size(1440, 960).build();
            if (!w) return std::move(w).error();
            app.exit(0);
            return {};
          })));
  t.running->run();
  auto record = t.backend->window("main");
  EXPECT_FALSE(record->maximized);  // not restored at creation
  // No restore operation reached the backend for the excluded window.
  EXPECT_EQ(std::count(record->operations.begin(), record->operations.end(), "restore"), 0);

  auto text = read_file(file);
  ASSERT_TRUE(text.ok());
  auto doc = nlohmann::json::parse(*text);
  // The saved entry reflects the window as it was built, not the maximized state that was in the
  // file.
  EXPECT_EQ(doc["main"]["width"], 1440.0);
  EXPECT_EQ(doc["main"]["maximized"], false);
  EXPECT_FALSE(doc["main"].contains("visible"));
  // Another window's entry stays, with only the members the plug-in knows.
  EXPECT_EQ(doc["plugin-owned"], nlohmann::json::object());
}

TEST(WindowState, RestoresOneWindowForTheChosenKinds) {
  TestApp t;
  ASSERT_TRUE(replace_file_atomically(t.dir / "config" / ".window-state.json",
                                      R"({"main":{"x":10,"y":20,"width":800,"height":600,"maximized":true}})")
                  .ok());
  t.build(with_window_state());
  auto w = t.main_window();
  auto* plugin = t.app.plugin<WindowStatePlugin>();
  // restore_state applies only the kinds set in its flags: first maximized alone, which leaves the
  // size at 0 by 0, and then size alone.
  StateFlags maximized_only;
  maximized_only.maximized = true;
  ASSERT_TRUE(plugin->restore_state(*w, maximized_only).ok());
  auto record = t.backend->window("main");
  EXPECT_TRUE(record->maximized);
  EXPECT_EQ(record->geometry_record.size, (LogicalSize{0, 0}));  // size not applied
  StateFlags size_only;
  size_only.size = true;
  ASSERT_TRUE(plugin->restore_state(*w, size_only).ok());
  EXPECT_EQ(record->geometry_record.size, (LogicalSize{800, 600}));
}

// A state file written by something else: read strictly, only the plug-in's own members kept (so that
// nothing foreign is carried and rewritten at every save), sizes and positions clamped to what a window
// system takes.
TEST(WindowState, AHostileFileGivesOnlyWhatThePlugInKnowsWithinBounds) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    const char* what;
    std::string file;
    std::optional<Position> want_position;
    LogicalSize want_size;
  };
  // Nesting of 100 is read, while 200 makes the whole file unread. Numbers are clamped to
  // kMaxWindowExtent on either side, a negative height becomes 1 and 600.7 becomes 600. A value of
  // the wrong type is dropped, a position needs both x and y, and a repeated member makes the file
  // unread.
  const Case cases[] = {
      {"a deeply nested unknown member",
       R"({"main":{"x":10,"y":20,"width":800,"height":600,"junk":)" + nested(100) + R"(},"other":)" +
           nested(100) + "}",
       Position{10, 20},
       {800, 600}},
      {"nesting past the reader's limit is no file",
       R"({"main":{"x":10,"width":800,"junk":)" + nested(200) + "}}",
       std::nullopt,
       {0, 0}},
      {"huge and negative numbers",
       R"({"main":{"x":-1e300,"y":1e12,"width":1e300,"height":-5}})",
       Position{-kMaxWindowExtent, kMaxWindowExtent},
       {kMaxWindowExtent, 1}},
      {"members of the wrong type",
       R"({"main":{"x":"10","y":null,"width":[800],"height":600.7}})",
       std::nullopt,
       {0, 600}},
      {"half a position is none", R"({"main":{"x":10,"width":800,"height":600}})", std::nullopt, {800, 600}},
      {"a repeated member is no file",
       R"({"main":{"x":10,"x":20,"width":800,"height":600}})",
       std::nullopt,
       {0, 0}},
  };
  for (const auto& c : cases) {
    TestApp t;
    const auto path = t.dir / "config" / ".window-state.json";
    ASSERT_TRUE(replace_file_atomically(path, c.file).ok()) << c.what;
    t.build(with_window_state());
    auto w = t.main_window();
    auto* plugin = t.app.plugin<WindowStatePlugin>();
    ASSERT_TRUE(plugin->restore_state(*w, StateFlags::all()).ok()) << c.what;
    auto record = t.backend->window("main");
    EXPECT_EQ(record->geometry_record.position, c.want_position) << c.what;
    EXPECT_EQ(record->geometry_record.size, c.want_size) << c.what;
    // Saving after the restore rewrites the file with known members only, so the junk member and
    // the other entry disappear and the file stays under 1000 bytes.
    ASSERT_TRUE(plugin->save_window_state().ok()) << c.what;
    auto saved = read_file_if_exists(path);
    ASSERT_TRUE(saved && *saved) << c.what;
    EXPECT_EQ((*saved)->find("junk"), std::string::npos) << c.what << ": " << **saved;
    EXPECT_EQ((*saved)->find("other"), std::string::npos) << c.what << ": " << **saved;
    EXPECT_LT((*saved)->size(), 1000u) << c.what;
  }
}

// With no configuration folder there is no state file: nothing is read, and nothing is written to the
// current folder.
TEST(WindowState, WithoutAConfigurationFolderNothingIsReadOrWritten) {
  TestApp t;
  // The current folder is switched to a temporary cwd that holds a state file, to show the plug-in
  // does not fall back to a relative path; it is switched back at the end.
  const auto here = std::filesystem::current_path();
  std::filesystem::create_directories(t.dir / "cwd");
  std::filesystem::current_path(t.dir / "cwd");
  ASSERT_TRUE(
      replace_file_atomically(t.dir / "cwd" / ".window-state.json", R"({"main":{"width":800,"height":600}})")
          .ok());
  ShellContext context = t.context();
  // Clearing the config folder leaves the plug-in with no file path.
  context.paths->app_config_dir.clear();
  t.build(with_window_state(), std::move(context));
  auto w = t.main_window();
  auto* plugin = t.app.plugin<WindowStatePlugin>();
  EXPECT_EQ(plugin->file_path(), std::nullopt);
  // Restoring without a file succeeds and applies nothing, while saving reports an error, and the
  // file in cwd keeps its content.
  ASSERT_TRUE(plugin->restore_state(*w, StateFlags::all()).ok());
  EXPECT_EQ(t.backend->window("main")->geometry_record.size, (LogicalSize{0, 0}));
  EXPECT_FALSE(plugin->save_window_state().ok());
  EXPECT_EQ(*read_file_if_exists(t.dir / "cwd" / ".window-state.json"),
            R"({"main":{"width":800,"height":600}})");
  std::filesystem::current_path(here);
}

TEST(WindowState, OtherWindowsAreRestoredWhenCreated) {
  TestApp t;
  ASSERT_TRUE(replace_file_atomically(t.dir / "config" / ".window-state.json",
                                      R"({"panel":{"x":1,"y":2,"width":300,"height":200,"maximized":true}})")
                  .ok());
  t.build(with_window_state());
  // panel is not excluded, so its entry is applied when the window is built, without any
  // restore_state call.
  ASSERT_TRUE(WindowBuilder(t.app, "panel", local_page_url("panel.html")).build().ok());
  auto record = t.backend->window("panel");
  EXPECT_TRUE(record->maximized);
  EXPECT_EQ(record->geometry_record.position, (Position{1, 2}));
}

}  // namespace
}  // namespace zvk::shell

namespace zvk::shell {
namespace {

TEST(WindowState, AWindowClosedBeforeTheExitIsStillSaved) {
  TestApp t;
  t.build(std::move(
      AppBuilder()
          .plugin(std::make_unique<WindowStatePlugin>(all_but_visible(), std::vector<std::string>{"main"}))
          .setup([&t](App app) -> Status {
            auto w = WindowBuilder(app, "main", local_page_url("index.html")).inner_size(1024, 720).build();
            if (!w) return std::move(w).error();
            // The close is queued for when the loop is idle, so it happens inside run after setup
            // returns. main is the last window, so closing it ends the run with exit code 0.
            t.backend->when_idle([&t] { t.backend->request_close("main"); });
            return {};
          })));
  RunOutcome outcome = t.running->run();
  EXPECT_EQ(outcome.exit_code, 0);  // the last window closed
  auto text = read_file(t.dir / "config" / ".window-state.json");
  ASSERT_TRUE(text.ok());
  // The state was written when main closed, with the height of 720 given at creation.
  EXPECT_EQ(nlohmann::json::parse(*text)["main"]["height"], 720.0);
}

// A move or resize by the user, as the backend reports it.
void user_changes(TestApp& t, Window& w, WindowEventKind kind, Position position, LogicalSize size) {
  // The backend record is changed before the event is dispatched, so the window's geometry already
  // has the new values when the plug-in handles the event.
  auto record = t.backend->window(w.label());
  record->geometry_record.position = position;
  record->geometry_record.size = size;
  WindowEvent event;
  event.kind = kind;
  event.position = position;
  event.size = size;
  w.dispatch_event(event);
}

nlohmann::json saved_state(const std::filesystem::path& file) {
  auto text = read_file(file);
  // Returns null when the file cannot be read. parse with exceptions off yields a discarded value
  // for invalid text, so a test then fails on the comparison instead of throwing.
  if (!text) return nullptr;
  return nlohmann::json::parse(*text, nullptr, false);
}

TEST(WindowState, MovesAndResizesAreSavedOnceWhenTheyStop) {
  TestApp t;
  const auto file = t.dir / "config" / ".window-state.json";
  t.build(with_window_state());
  auto w = t.main_window();
  // A drag: an event every fifth of the delay never lets the save come due.
  for (int i = 1; i <= 20; ++i) {
    user_changes(t, *w, i % 2 ? WindowEventKind::Moved : WindowEventKind::Resized, {i, 2 * i},
                 {600.0 + i, 400.0 + i});
    t.time->advance(kWindowStateSaveDelay / 5);
    t.backend->pump();
  }
  EXPECT_FALSE(std::filesystem::exists(file)) << "saved while the window was still moving";
  // One full delay after the last event the save is due. The last event, i = 20, was a Resized
  // event at 20, 40 with a width of 620.
  t.time->advance(kWindowStateSaveDelay);
  t.backend->pump();
  auto doc = saved_state(file);
  EXPECT_EQ(doc["main"]["x"], 20);
  EXPECT_EQ(doc["main"]["y"], 40);
  EXPECT_EQ(doc["main"]["width"], 620.0);
  EXPECT_FALSE(doc["main"].contains("visible"));

  // Saved once: nothing more is written until the window changes again.
  ASSERT_TRUE(replace_file_atomically(file, "{}").ok());
  t.time->advance(10 * kWindowStateSaveDelay);
  t.backend->pump();
  EXPECT_EQ(*read_file(file), "{}");
  // Any change event, StateChanged here, arms the delayed save again.
  user_changes(t, *w, WindowEventKind::StateChanged, {20, 40}, {620, 420});
  t.time->advance(kWindowStateSaveDelay);
  t.backend->pump();
  EXPECT_EQ(saved_state(file)["main"]["x"], 20);
}

TEST(WindowState, TheExitRequestSavesAtOnceAndDropsTheWaitingSave) {
  TestApp t;
  const auto file = t.dir / "config" / ".window-state.json";
  t.build(with_window_state());
  auto w = t.main_window();
  user_changes(t, *w, WindowEventKind::Moved, {5, 6}, {800, 600});
  // The exit request writes the file immediately, with no pump or clock advance.
  t.backend->system_exit_request(std::nullopt);
  EXPECT_EQ(saved_state(file)["main"]["x"], 5);
  // What the exit writes after the plug-in (the client's pending maximize) is not overwritten later.
  const std::string rewritten = R"({"main":{"maximized":true}})";
  ASSERT_TRUE(replace_file_atomically(file, rewritten).ok());
  // Two delays and a pump would be enough for the save queued by the move; the file is unchanged,
  // so the exit request cancelled that save.
  t.time->advance(2 * kWindowStateSaveDelay);
  t.backend->pump();
  EXPECT_EQ(*read_file(file), rewritten);
}

TEST(WindowState, AHiddenWindowIsSavedAsLastSeenAndOneNeverShownKeepsItsEntry) {
  TestApp t;
  const auto file = t.dir / "config" / ".window-state.json";
  ASSERT_TRUE(replace_file_atomically(file, R"({"panel":{"x":1,"y":2,"width":300,"height":200}})").ok());
  t.build(with_window_state());
  auto w = t.main_window();
  user_changes(t, *w, WindowEventKind::Moved, {30, 40}, {900, 700});
  // While main is hidden, its saved geometry is the last one seen while shown, 30, 40 and 900 by
  // 700, not what the hidden window reports.
  ASSERT_TRUE(w->hide().ok());
  // Hidden, the window reports where it was first placed.
  t.backend->window("main")->geometry_record.position = {0, 0};
  auto panel = WindowBuilder(t.app, "panel", local_page_url("panel.html")).visible(false).build();
  ASSERT_TRUE(panel.ok());
  // The panel is never shown and has empty geometry, so its entry from the file is kept exactly.
  t.backend->window("panel")->geometry_record = WindowGeometry{};
  ASSERT_TRUE(t.app.plugin<WindowStatePlugin>()->save_window_state().ok());
  auto doc = saved_state(file);
  EXPECT_EQ(doc["main"]["x"], 30);
  EXPECT_EQ(doc["main"]["y"], 40);
  EXPECT_EQ(doc["main"]["width"], 900.0);
  EXPECT_EQ(doc["panel"], nlohmann::json::parse(R"({"x":1,"y":2,"width":300,"height":200})"));
}

// Where the window system keeps positions to itself (Wayland), the backend reports none: a fresh file
// gets no position, and one saved under another window system stays as it was.
TEST(WindowState, AWindowWithoutAPositionSavesNone) {
  struct Case {
    const char* what;
    const char* file_before;
    nlohmann::json want;
  };
  const Case cases[] = {
      {"no file", "{}", nlohmann::json::parse(R"({"width":900.0,"height":700.0})")},
      {"a position saved on X", R"({"main":{"x":5,"y":6}})",
       nlohmann::json::parse(R"({"x":5,"y":6,"width":900.0,"height":700.0})")},
  };
  for (const auto& c : cases) {
    TestApp t;
    const auto file = t.dir / "config" / ".window-state.json";
    ASSERT_TRUE(replace_file_atomically(file, c.file_before).ok()) << c.what;
    t.build(with_window_state());
    auto w = t.main_window();
    auto record = t.backend->window("main");
    // With no position from the backend, the entry gets no x and y, or keeps the ones already in
    // the file, while width and height are still written.
    record->geometry_record.position = std::nullopt;
    record->geometry_record.size = {900, 700};
    ASSERT_TRUE(t.app.plugin<WindowStatePlugin>()->save_window_state().ok()) << c.what;
    auto main = saved_state(file)["main"];
    // Both presence and value are checked for each key, so an unexpected x or y fails the test as
    // well as a wrong value.
    for (const char* key : {"x", "y", "width", "height"}) {
      EXPECT_EQ(main.contains(key), c.want.contains(key)) << c.what << " " << key << ": " << main;
      if (c.want.contains(key)) {
        EXPECT_EQ(main[key], c.want[key]) << c.what << " " << key;
      }
    }
  }
}

TEST(WindowState, AMaximizedOrFullScreenWindowKeepsTheSizeAndPositionItHadBefore) {
  struct Case {
    const char* name;
    const char* file_before;  // the state file when the client starts
    bool seen_normal;         // saved once at 10,20 800x600 before the maximize
    bool fullscreen;
    nlohmann::json expected;  // x, y, width of "main" after the save while maximized
  };
  // A save before maximizing keeps 10, 20 and 800 from that save. With no such save, the file's
  // entry of 5, 6 and 700 is kept; with neither, the screen bounds 0, 0 and 1920 are saved.
  const Case cases[] = {
      {"maximized after a save", "{}", true, false, {10, 20, 800.0}},
      {"full screen after a save", "{}", true, true, {10, 20, 800.0}},
      {"maximized from the start, an entry in the file",
       R"({"main":{"x":5,"y":6,"width":700,"height":500}})",
       false,
       false,
       {5, 6, 700}},
      {"maximized from the start, no entry", "{}", false, false, {0, 0, 1920.0}},
  };
  for (const auto& c : cases) {
    TestApp t;
    const auto file = t.dir / "config" / ".window-state.json";
    ASSERT_TRUE(replace_file_atomically(file, c.file_before).ok());
    t.build(with_window_state());
    auto w = t.main_window();
    auto record = t.backend->window("main");
    auto* plugin = t.app.plugin<WindowStatePlugin>();
    if (c.seen_normal) {
      record->geometry_record.position = {10, 20};
      record->geometry_record.size = {800, 600};
      ASSERT_TRUE(plugin->save_window_state().ok());
    }
    // Maximized or full screen, the window has the screen's bounds.
    record->geometry_record.position = {0, 0};
    record->geometry_record.size = {1920, 1080};
    (c.fullscreen ? record->fullscreen : record->maximized) = true;
    ASSERT_TRUE(plugin->save_window_state().ok());
    auto main = saved_state(file)["main"];
    EXPECT_EQ(nlohmann::json({main["x"], main["y"], main["width"]}), c.expected) << c.name;
    EXPECT_EQ(main[c.fullscreen ? "fullscreen" : "maximized"], true) << c.name;
  }
}

TEST(Restart, AFailedExecGivesItsError) {
  // The failure text names the path and the system error.
  auto status = restart_executable("/nonexistent/zvk-quorvel", {"/nonexistent/zvk-quorvel", "--autostart"});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().sentence(),
            "Unable to restart /nonexistent/zvk-quorvel: no such file or directory");
}

}  // namespace
}  // namespace zvk::shell

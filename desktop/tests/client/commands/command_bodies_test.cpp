/*
 * Tests the command bodies directly on a headless app, outside the command table. `run` covers
 * bodies that return their answer, and `answered` covers bodies that answer through the call's
 * reply. Both build the same call from window "main", and each test then checks the answer and the
 * backend's side effects. The cases check that unreadable arguments are refused in the shell's
 * exact wording before any browser, notification or tray change happens. They also check that
 * successful answers are compact JSON text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/links/links_commands.h"
#include "client/tray/tray_commands.h"
#include "client/tray/tray_icon.h"
#include "headless_app.h"

namespace zvk {
namespace {

using testing::HeadlessApp;

// Builds a call from window "main" whose reply callback discards anything it gets, so only the
// value the body returns counts; the payload is moved into the call.
Result<std::string> run(HeadlessApp& h, Result<std::string> (*body)(shell::CommandCall&), std::string command,
                        shell::Payload payload) {
  shell::CommandCall call{command,
                          std::move(payload),
                          {"main", "main", "http://127.0.0.1:1/"},
                          h.app(),
                          shell::Reply(command, [](shell::ReplyOutcome) {})};
  return body(call);
}

// The outcome a command that answers its own reply gave (at once, on the headless backend).
shell::ReplyOutcome answered(HeadlessApp& h, void (*body)(shell::CommandCall&), std::string command,
                             shell::Payload payload) {
  // Starts as a failure so that a body that never answers its reply leaves "no answer" as the
  // outcome, instead of a default outcome that might read as success.
  shell::ReplyOutcome outcome;
  outcome.ok = false;
  outcome.failure = "no answer";
  // The reply lambda holds `outcome` by reference, so the body must answer before this function
  // returns; that holds because the headless backend answers at once.
  shell::CommandCall call{command,
                          std::move(payload),
                          {"main", "main", "http://127.0.0.1:1/"},
                          h.app(),
                          shell::Reply(command, [&](shell::ReplyOutcome got) { outcome = std::move(got); })};
  body(call);
  return outcome;
}

// Each case gets a fresh app with state and tray, so a side effect from one case cannot hide
// another's; after a refusal no URL was opened, no notification was shown and the tooltip was
// never set.
TEST(CommandBodiesTest, ArgumentsAreReadBeforeAnythingIsTouched) {
  using nlohmann::json;
  struct Case {
    Result<std::string> (*body)(shell::CommandCall&);
    const char* command;
    shell::Payload payload;
    std::string want_error;
  };
  // A null payload, json(), has no keys at all, so the url case fails on the missing key; an empty
  // array for the one-field toggle record fails on its length, not on its type.
  const Case cases[] = {
      {run_desktop_tray_set_tooltip, "desktop_tray_set_tooltip", json{{"text", 5}},
       "invalid args `text` for command `desktop_tray_set_tooltip`: invalid type: integer 5, expected a "
       "string"},
      {run_desktop_browser_open_url, "desktop_browser_open_url", json{{"url", 5}},
       "invalid args `url` for command `desktop_browser_open_url`: invalid type: integer 5, expected a "
       "string"},
      {run_desktop_browser_open_url, "desktop_browser_open_url", json(),
       "invalid args `url` for command `desktop_browser_open_url`: command desktop_browser_open_url missing "
       "required key url"},
      {run_desktop_tray_menu_toggle, "desktop_tray_menu_toggle", json{{"toggle", json::array()}},
       "invalid args `toggle` for command `desktop_tray_menu_toggle`: invalid length 0, expected struct "
       "DesktopTrayMenuToggle with 1 element"},
  };
  for (const auto& c : cases) {
    HeadlessApp h;
    h.manage_state();
    // The tray is created first so the tooltip check at the end of the loop has a tray to read.
    ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>()));
    auto answer = run(h, c.body, c.command, c.payload);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error().sentence(), c.want_error) << c.command;
    EXPECT_TRUE(h.backend().opened_urls.empty()) << c.command;
    EXPECT_TRUE(h.backend().notifications.empty()) << c.command;
    EXPECT_EQ(h.backend().tray("main")->tooltip, std::nullopt) << c.command;
  }
}

// One app is shared by all steps, so the toggle acts on the state the first call read:
// close_to_tray starts checked and the toggle answer then reports closeToTray as false.
TEST(CommandBodiesTest, AnswersAreCompactJson) {
  using nlohmann::json;
  HeadlessApp h;
  h.manage_state();
  ASSERT_TRUE(create_tray(h.app(), h.app().try_state<DesktopState>()));
  auto state = run(h, run_desktop_tray_menu_state, "desktop_tray_menu_state", json());
  ASSERT_TRUE(state) << state.error().sentence();
  // Compared byte for byte, so any added whitespace or reordered key in the serialized answer
  // fails here.
  EXPECT_EQ(*state,
            "{\"startWithWindows\":{\"checked\":false,\"enabled\":true},"
            "\"startMinimized\":{\"checked\":false,\"enabled\":false},"
            "\"closeToTray\":{\"checked\":true,\"enabled\":true}}");
  // The toggle names its item by id inside an object, and it answers with a different record shape
  // from the menu state.
  auto toggled = run(h, run_desktop_tray_menu_toggle, "desktop_tray_menu_toggle",
                     json{{"toggle", {{"itemId", "close_to_tray"}}}});
  ASSERT_TRUE(toggled) << toggled.error().sentence();
  EXPECT_EQ(
      *toggled,
      "{\"available\":true,\"platform\":\"windows\",\"startWithWindows\":false,\"startMinimized\":false,"
      "\"closeToTray\":false}");
  // Absent or null text removes the tooltip.
  for (const json& payload : {json(), json{{"text", nullptr}}}) {
    // The tooltip is set before each payload so that its removal can be seen; both the missing key
    // and an explicit null clear it and answer "null".
    ASSERT_TRUE(h.app().tray_by_id("main")->set_tooltip("before"));
    auto removed = run(h, run_desktop_tray_set_tooltip, "desktop_tray_set_tooltip", payload);
    ASSERT_TRUE(removed) << payload.dump();
    EXPECT_EQ(*removed, "null");
    EXPECT_EQ(h.backend().tray("main")->tooltip, std::nullopt) << payload.dump();
  }
  // The notification record is given in its positional array form, and the body answers through
  // its reply, hence `answered`.
  auto shown = answered(h, answer_desktop_notification_show, "desktop_notification_show",
                        json{{"notification", json::array({"T", "B"})}});
  ASSERT_TRUE(shown.ok) << shown.failure.dump();
  EXPECT_EQ(shown.success_json, "null");
  EXPECT_EQ(h.backend().notifications.size(), 1u);
}

// A command that answers its reply itself reads its arguments before anything is touched too.
TEST(CommandBodiesTest, TheNotificationCommandAnswersABadArgumentWithoutShowing) {
  // No state or tray is registered here; the refusal comes while reading arguments, because the
  // object form names `title` but lacks `body`.
  HeadlessApp h;
  auto answer = answered(h, answer_desktop_notification_show, "desktop_notification_show",
                         nlohmann::json{{"notification", {{"title", "T"}}}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.failure,
            "invalid args `notification` for command `desktop_notification_show`: missing field `body`");
  EXPECT_TRUE(h.backend().notifications.empty());
}

}  // namespace
}  // namespace zvk

#include "client/links/notifications.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "headless_app.h"

namespace zvk {
namespace {

using testing::HeadlessApp;

// The answer to a notification; the headless backend gives it at once.
Status shown_now(HeadlessApp& h, const DesktopNotification& notification) {
  std::optional<Status> answer;
  desktop_notification_show(h.app(), notification, [&](Status status) { answer = std::move(status); });
  if (!answer) return Error("the notification was not answered");
  return *answer;
}

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += unit;
  return out;
}

TEST(NotificationTest, TextsAreTrimmedAndCutByCharacters) {
  struct Case {
    const char* what;
    std::string title, body;
    std::string want_title, want_body;
  };
  const std::string letters120 = repeat("\xD0\xB6", 120);  // Cyrillic zhe, two bytes each
  const Case cases[] = {
      {"plain", "Order filled", "BTC 0.5 at 40000", "Order filled", "BTC 0.5 at 40000"},
      {"150-character title", repeat("t", 150), "b", repeat("t", 120), "b"},
      {"120 characters inside blanks", "  \t" + repeat("x", 120) + "\xE3\x80\x80 ", "", repeat("x", 120), ""},
      {"120 non-ASCII letters", letters120, "", letters120, ""},
      {"121 non-ASCII letters", letters120 + "\xD0\xB6", "", letters120, ""},
      {"1,000-character body", "T", repeat("b", 1000), "T", repeat("b", 400)},
      {"a cut may end in a blank", repeat("t", 119) + " x", "", repeat("t", 119) + " ", ""},
      {"a body of blanks is empty", "T", " \n\t ", "T", ""},
      {"characters above U+FFFF count once", "T", repeat("\xF0\x9F\x98\x80", 401), "T",
       repeat("\xF0\x9F\x98\x80", 400)},
      // The texts go to the plug-in as plain text (the backend escapes for servers that read markup).
      {"markup characters stay as given", "<b>A & B</b>", " 1 < 2 && <i>x</i> > 0 ", "<b>A & B</b>",
       "1 < 2 && <i>x</i> > 0"},
      {"the limit counts the text, not escapes", "T", repeat("&", 401), "T", repeat("&", 400)},
  };
  for (const auto& c : cases) {
    HeadlessApp h;
    Status done = shown_now(h, {c.title, c.body});
    ASSERT_TRUE(done) << c.what << ": " << done.error().sentence();
    ASSERT_EQ(h.backend().notifications.size(), 1u) << c.what;
    EXPECT_EQ(h.backend().notifications[0].title, c.want_title) << c.what;
    EXPECT_EQ(h.backend().notifications[0].body, c.want_body) << c.what;
  }
}

TEST(NotificationTest, ABlankTitleIsRefusedBeforeThePlugInIsTouched) {
  const char* titles[] = {"", "   ", "\t\n\xE2\x80\x83"};
  for (const char* title : titles) {
    HeadlessApp h;
    h.backend().failures.notification = true;
    Status done = shown_now(h, {title, "body"});
    ASSERT_FALSE(done) << title;
    EXPECT_EQ(done.error().sentence(), "A desktop notification needs a title");
  }
}

TEST(NotificationTest, APlugInFailureIsReported) {
  HeadlessApp h;
  h.backend().failures.notification = true;
  Status done = shown_now(h, {"T", "b"});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().sentence(), "Desktop notification failed: Injected failure: notification");
}

TEST(NotificationTest, TheRecordReadsAnObjectOrATwoElementArray) {
  struct Case {
    nlohmann::json value;
    std::optional<DesktopNotification> want;
    std::string want_error;
  };
  const Case cases[] = {
      {{{"title", "T"}, {"body", "B"}, {"icon", 1}}, DesktopNotification{"T", "B"}, ""},
      {nlohmann::json::array({"T", ""}), DesktopNotification{"T", ""}, ""},
      {{{"title", "T"}}, std::nullopt, "missing field `body`"},
      {nlohmann::json::array({"T"}), std::nullopt,
       "invalid length 1, expected struct DesktopNotification with 2 elements"},
      {nlohmann::json::array({"T", "B", "C"}), std::nullopt,
       "invalid length 3, expected fewer elements in array"},
      {{{"title", "T"}, {"body", nullptr}}, std::nullopt, "invalid type: null, expected a string"},
      {nullptr, std::nullopt, "invalid type: null, expected struct DesktopNotification"},
  };
  for (const auto& c : cases) {
    auto read = decode_desktop_notification(c.value);
    if (c.want) {
      ASSERT_TRUE(read) << c.value.dump();
      EXPECT_EQ(*read, *c.want) << c.value.dump();
    } else {
      ASSERT_FALSE(read) << c.value.dump();
      EXPECT_EQ(read.error().sentence(), c.want_error) << c.value.dump();
    }
  }
}

}  // namespace
}  // namespace zvk

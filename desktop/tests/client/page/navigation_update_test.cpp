/*
 * Tests desktop_navigation_update, which takes a route reported by the page and clears the armed
 * sign-in window unless that route is a sign-in page. It stores the cleaned route in memory and in
 * the settings file only when the route is worth keeping and differs from the stored one.
 * HeadlessApp supplies the app, its managed state and the settings path, and reads a file that was
 * never written as "<missing>". Later tests cover removing a web origin's path from routes and
 * decoding the update record.
 */
#include "client/page/navigation_update.h"

#include <gtest/gtest.h>

#include "client/settings/settings_file.h"
#include "headless_app.h"
#include "support/scoped_env.h"

namespace zvk {
namespace {

using testing::HeadlessApp;

// Sign-in routes, the exchange page among them, leave the window armed and store nothing; other
// routes clear it. Only a route that cleans to something new is saved: /, /index.html and the
// slashless trade clean to nothing, and /trade is already stored. The padded portfolio route is
// trimmed and loses its watchdog marker before saving.
TEST(NavigationUpdateTest, OnlyWorthwhileNewRoutesAreStoredAndSaved) {
  struct Case {
    const char* route;
    bool clears_sign_in;
    std::optional<std::string> stored;  // none: the file is not written
  };
  const Case cases[] = {
      {"/login", false, std::nullopt},
      {"/Verify-Email/step?x=1", false, std::nullopt},
      // A failed exchange page stays shown with the sign-in's secrets in its address.
      {"/auth/desktop-login/exchange?login_code=C1&completion=T1&redirect_url=http%3A%2F%2F127.0.0.1%3A1",
       false, std::nullopt},
      {"/", true, std::nullopt},
      {"/index.html", true, std::nullopt},
      {"trade", true, std::nullopt},
      {" /portfolio?tab=2&desktop_watchdog=reloaded#top ", true, "/portfolio?tab=2#top"},
      {"/trade", true, std::nullopt},  // already the last route
      {"/bots/", true, "/bots/"},
  };
  for (const auto& c : cases) {
    HeadlessApp h;
    auto state = h.manage_state();
    *state->sign_in_window.lock().guard = MonotonicInstant{};
    auto done = desktop_navigation_update(h.app(), *state, {c.route});
    ASSERT_TRUE(done) << c.route << ": " << done.error().sentence();
    EXPECT_EQ(!state->sign_in_window.lock().guard->has_value(), c.clears_sign_in) << c.route;
    if (c.stored) {
      EXPECT_EQ(state->desktop_settings.lock().guard->lastRoute, *c.stored) << c.route;
      EXPECT_EQ(HeadlessApp::read(h.settings_path()),
                *encode_desktop_settings_file({false, false, true, *c.stored}))
          << c.route;
    } else {
      // A fresh state's last route is /trade, and it stays that way.
      EXPECT_EQ(state->desktop_settings.lock().guard->lastRoute, "/trade") << c.route;
      EXPECT_EQ(HeadlessApp::read(h.settings_path()), "<missing>") << c.route;
    }
  }
}

// The second report equals the stored route, so nothing is written; removing the file in between
// makes any second write visible.
TEST(NavigationUpdateTest, TheSameRouteReportedTwiceIsWrittenOnce) {
  HeadlessApp h;
  auto state = h.manage_state();
  ASSERT_TRUE(desktop_navigation_update(h.app(), *state, {"/bots"}));
  std::filesystem::remove(h.settings_path());
  ASSERT_TRUE(desktop_navigation_update(h.app(), *state, {"/bots"}));
  EXPECT_EQ(HeadlessApp::read(h.settings_path()), "<missing>");
}

TEST(NavigationUpdateTest, LocksAndSaveFailures) {
  HeadlessApp h;
  auto state = h.manage_state();
  state->sign_in_window.poison_for_test();
  *state->sign_in_window.lock().guard = MonotonicInstant{};
  // The poisoned sign-in lock is still used, so the window is cleared through it.
  ASSERT_TRUE(desktop_navigation_update(h.app(), *state, {"/"}));
  EXPECT_FALSE(state->sign_in_window.lock().guard->has_value()) << "cleared through a poisoned lock";

  std::filesystem::create_directories(h.settings_path());  // a folder where the file should be
  // The folder makes the save fail, yet memory already holds /bots: the route is stored before the
  // write and is kept when the write fails.
  auto failed = desktop_navigation_update(h.app(), *state, {"/bots"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().sentence().rfind("Unable to write desktop settings: ", 0), 0u);
  EXPECT_EQ(state->desktop_settings.lock().guard->lastRoute, "/bots") << "memory keeps the new route";

  state->desktop_settings.poison_for_test();
  // Unlike the sign-in lock, a poisoned settings lock fails the update with the lock's sentence.
  auto poisoned = desktop_navigation_update(h.app(), *state, {"/portfolio"});
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().sentence(), "Desktop settings lock is unavailable");
}

TEST(NavigationUpdateTest, RoutesAreKeptRelativeToAWebOriginWithAPath) {
  struct Case {
    const char* web;
    const char* route;
    const char* want;
  };
  // The origin's path is removed only as whole segments in exact case, so /basement and /Base stay
  // and /base alone becomes /. Padding is trimmed and query and fragment are kept; an origin
  // without a path, or one that does not parse, leaves the route as reported.
  const Case cases[] = {
      {"https://host.test/base", "/base/trade", "/trade"},
      {"https://host.test/base", " /base/trade?x=1#y ", "/trade?x=1#y"},
      {"https://host.test/base", "/base?tab=1", "/?tab=1"},
      {"https://host.test/base", "/base", "/"},
      {"https://host.test/base", "/basement/trade", "/basement/trade"},
      {"https://host.test/base", "/other/base/trade", "/other/base/trade"},
      {"https://host.test/base", "/Base/trade", "/Base/trade"},
      {"https://host.test/a/b", "/a/b/c", "/c"},
      {"https://host.test/a/b", "/a/bc", "/a/bc"},
      {"https://host.test", "/trade", "/trade"},
      {"http://127.0.0.1:14320/", "/trade", "/trade"},
      {"not a url", "/trade", "/trade"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_relative_to_web_origin(c.route, c.web), c.want) << c.web << " " << c.route;
  }
}

TEST(NavigationUpdateTest, AReportedRouteUnderTheWebOriginsPathIsStoredWithoutIt) {
  testing::ScopedEnv env;
  env.set("ZVK_DESKTOP_WEB_URL", "https://host.test/base/");
  HeadlessApp h;
  auto state = h.manage_state();
  *state->sign_in_window.lock().guard = MonotonicInstant{};
  // Under /base/, /base/login counts as the sign-in page, so the window stays armed; the portfolio
  // route is stored without the prefix and clears the window.
  ASSERT_TRUE(desktop_navigation_update(h.app(), *state, {"/base/login"}));
  EXPECT_TRUE(state->sign_in_window.lock().guard->has_value()) << "a sign-in page under the path";
  ASSERT_TRUE(desktop_navigation_update(h.app(), *state, {"/base/portfolio?tab=2"}));
  EXPECT_EQ(state->desktop_settings.lock().guard->lastRoute, "/portfolio?tab=2");
  EXPECT_FALSE(state->sign_in_window.lock().guard->has_value());
}

// Extra fields are ignored and an array is read by position. An empty array fails on its length,
// and an object without route fails naming the missing field.
TEST(NavigationUpdateTest, ReadsTheUpdateRecord) {
  EXPECT_EQ(*decode_navigation_update(nlohmann::json::parse(R"({"route":"/a","x":1})")),
            DesktopNavigationUpdate{"/a"});
  EXPECT_EQ(*decode_navigation_update(nlohmann::json::parse(R"(["/b"])")), DesktopNavigationUpdate{"/b"});
  EXPECT_EQ(decode_navigation_update(nlohmann::json::parse("[]")).error().sentence(),
            "invalid length 0, expected struct DesktopNavigationUpdate with 1 element");
  EXPECT_EQ(decode_navigation_update(nlohmann::json::parse("{}")).error().sentence(),
            "missing field `route`");
}

}  // namespace
}  // namespace zvk

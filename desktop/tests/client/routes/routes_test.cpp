#include "client/routes/routes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zvk {
namespace {

TEST(NormalizeRoute, KeepsOnlyWorthwhileRoutesAndCleansThem) {
  struct Case {
    std::string route;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"   \t", std::nullopt},
      {"trade", std::nullopt},
      {"//x/y", std::nullopt},
      {"/", std::nullopt},
      {"///", std::nullopt},
      {"/?tab=1", std::nullopt},
      {"/#top", std::nullopt},
      {" /trade ", "/trade"},
      {"\xe3\x80\x80/trade\xc2\x85", "/trade"},  // U+3000 and U+0085 are white space
      {"\xe2\x80\x8b/trade", std::nullopt},      // U+200B is not
      {"/trade/", "/trade/"},
      {"/index.html", std::nullopt},
      {"/INDEX.HTML?x=1", std::nullopt},
      {"/index.html/anything", std::nullopt},
      {"/index.htm", "/index.htm"},
      {"/login", std::nullopt},
      {"/Login/", std::nullopt},
      {"/reset-password/abc", std::nullopt},
      {"/desktop-login?code=1", std::nullopt},
      {"/register", std::nullopt},
      {"/cli-login", std::nullopt},
      {"/verify-email#x", std::nullopt},
      {"/logins", "/logins"},
      {"/trade/login", "/trade/login"},
      // The API origin's sign-in pages carry the sign-in's secrets in their query.
      {"/auth/desktop-login/exchange?login_code=C1&completion=T1&redirect_url=http%3A%2F%2Fx", std::nullopt},
      {"/auth/google/start", std::nullopt},
      {"/Auth/", std::nullopt},
      {"/authors", "/authors"},
      {"/trade/auth", "/trade/auth"},
      {"/trade?desktop_watchdog=reloaded", "/trade"},
      {"/trade?desktop_watchdog=1&symbol=EUR", "/trade?symbol=EUR"},
      {"/trade?symbol=EUR&desktop_watchdog=1#chart", "/trade?symbol=EUR#chart"},
      {"/trade?DESKTOP_WATCHDOG=1", "/trade?DESKTOP_WATCHDOG=1"},
      {"/trade?", "/trade"},
      {"/trade?flag", "/trade?flag="},
      {"/trade?a=b%20c", "/trade?a=b+c"},
      {"/trade/./chart", "/trade/chart"},
      {"/trade#", "/trade#"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalize_route(c.route), c.want) << "route: " << c.route;
}

TEST(NormalizeRoute, NeverKeepsARouteThatLoadsASignInPage) {
  struct Case {
    std::string route;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      // Dot segments are resolved before the page is loaded.
      {"/x/../auth/desktop-login/exchange?login_code=S3", std::nullopt},
      {"/./auth/desktop-login/exchange?login_code=S4", std::nullopt},
      {"/x/%2e%2e/auth/desktop-login/exchange?login_code=S5", std::nullopt},
      {"/x/.%2E/auth/desktop-login/exchange?login_code=S6", std::nullopt},
      {"/trade/../login", std::nullopt},
      {"/x/../trade", "/trade"},
      // Tabs and line breaks inside the address are dropped by the URL parser.
      {"/au\tth/desktop-login/exchange?login_code=S7", std::nullopt},
      {"/au\nth/desktop-login/exchange?login_code=S8", std::nullopt},
      {"/au\r\nth/desktop-login/exchange?login_code=S9", std::nullopt},
      {"/log\tin", std::nullopt},
      // A backslash is a slash in an https address.
      {"/x/..\\auth/y?login_code=S12", std::nullopt},
      {"/\\auth/y?login_code=S13", std::nullopt},
      // The web view decodes the escapes of unreserved characters when it loads the page.
      {"/%61uth/desktop-login/exchange?login_code=S14", std::nullopt},
      {"/%61%75%74%68/desktop-login/exchange?login_code=S15", std::nullopt},
      {"/%41UTH/desktop-login/exchange?login_code=S16", std::nullopt},
      {"/desktop%2Dlogin?code=S17", std::nullopt},
      {"/%6cogin", std::nullopt},
      {"/%61uthors", "/%61uthors"},      // kept as reported; only the test decodes
      {"/%2561uth/x", "/%2561uth/x"},    // decoded once, as the web view does
      {"/%61%2Futh/x", "/%61%2Futh/x"},  // "/" is not unreserved: not decoded
      // These never led into the sign-in pages.
      {"/AUTH/desktop-login/exchange?login_code=S18", std::nullopt},
      {"/auth?login_code=S19", std::nullopt},
      {"/auth#login_code=S20", std::nullopt},
      {"//auth/desktop-login/exchange?login_code=S21", std::nullopt},
      {"/auth;x/desktop-login/exchange", "/auth;x/desktop-login/exchange"},
      {"/%20auth/desktop-login/exchange", "/%20auth/desktop-login/exchange"},
      {"/x/..%2fauth/desktop-login/exchange", "/x/..%2fauth/desktop-login/exchange"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalize_route(c.route), c.want) << "route: " << c.route;
}

TEST(NormalizeRoute, LooksAtTheFirst240CharactersOnly) {
  std::string head = "/" + std::string(239, 'a');
  EXPECT_EQ(normalize_route(head + std::string(60, 'b')), head);
  EXPECT_EQ(normalize_route(head + "?desktop_watchdog=1"),
            head);  // the query is cut away before the clean-up
  // Characters, not bytes: 239 two-byte characters after the "/" make 240 characters.
  std::string wide = "/";
  for (int i = 0; i < 239; ++i)
    wide += "\xc3\xa9";
  std::optional<std::string> cut = normalize_route(wide + "\xc3\xa9\xc3\xa9");
  ASSERT_TRUE(cut.has_value());
  std::string encoded = "/";
  for (int i = 0; i < 239; ++i)
    encoded += "%C3%A9";
  EXPECT_EQ(*cut, encoded);
}

TEST(IsAuthRoute, LooksAtTheWholeFirstSegmentIgnoringAsciiCase) {
  struct Case {
    std::string route;
    bool want;
  };
  const Case cases[] = {
      {"/Verify-Email/step?x=1", true},
      {"/auth/desktop-login/exchange?login_code=C", true},
      {"", false},
      {"login", true},
      {"//login", true},
      {" /login ", true},
      {"/login?x", true},
      {"/?/login", false},
      {"/logins", false},
      {"/trade/login", false},
      {"/LOGİN", false},  // non-ASCII letters are not folded
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_auth_route(c.route), c.want) << "route: " << c.route;
}

TEST(IsLoadedAuthRoute, JudgesThePathThePageWouldBeLoadedAt) {
  struct Case {
    std::string route;
    bool want;
  };
  const Case cases[] = {
      {"/x/../login", true},
      {" /x/../auth/y ", true},
      {"/%6Cogin?x=1", true},
      {"/reset%2dpassword", true},
      {"/verify-email%7E", false},  // "~" is decoded, and then belongs to the segment
      {"/reg\tister", true},
      {"login", true},  // as is_auth_route
      {"/Verify-Email/step?x=1", true},
      {"", false},
      {"/trade", false},
      {"/trade/%2e%2e", false},
      {"/trade/x/../login", false},
      {"/%2561uth", false},
      {"/?/login", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_loaded_auth_route(c.route), c.want) << "route: " << c.route;
}

TEST(FirstRouteSegment, IsTheFirstNonEmptyPieceBeforeQueryAndFragment) {
  EXPECT_EQ(first_route_segment("//A/b"), "a");
  EXPECT_EQ(first_route_segment("/#Trade"), "");
  EXPECT_EQ(first_route_segment("/"), "");
}

TEST(StripWatchdogMarker, RebuildsTheQueryAndKeepsUnparsableTextUnchanged) {
  struct Case {
    std::string route;
    std::string want;
  };
  const Case cases[] = {
      {"/trade?desktop_watchdog=reloaded", "/trade"},
      {"/trade?desktop_watchdog", "/trade"},
      {"/trade?a=1&desktop_watchdog=x&desktop_watchdog=y&b=2", "/trade?a=1&b=2"},
      {"/trade?desktop%5Fwatchdog=1", "/trade"},  // the name is compared decoded
      {"/trade?x=a+b&&y=%2A", "/trade?x=a+b&y=*"},
      {"trade", "/"},  // joined to the placeholder host, whose path is then empty
      {"x y", "x y"},  // not a host name: does not parse
      {"/a b", "/a%20b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(strip_watchdog_marker(c.route), c.want) << "route: " << c.route;
}

TEST(JoinUrlPath, PutsExactlyOneSlashBetweenBaseAndPath) {
  struct Case {
    std::string base, path, want;
  };
  const Case cases[] = {
      {"http://localhost:14320/", "trade", "http://localhost:14320/trade"},
      {"http://localhost:14320//", "/trade", "http://localhost:14320/trade"},
      {"http://localhost:14320/base", "", "http://localhost:14320/base/"},
      {"https://app.example", "//x", "https://app.example//x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(join_url_path(c.base, c.path), c.want) << c.base << " + " << c.path;
}

}  // namespace
}  // namespace zvk

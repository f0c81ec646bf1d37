#include "client/navigation/navigation_handlers.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/entry/engine_request_services.h"
#include "client/entry/setup_desktop_app.h"
#include "client/settings/settings_file.h"
#include "client/state/sign_in_window.h"
#include "engine/engine.h"
#include "engine/engine_host_test_access.h"
#include "engine/host/engine_host.h"
#include "headless_app.h"
#include "support/closed_loopback_port.h"
#include "support/scoped_env.h"

namespace zvk {
namespace {

using testing::HeadlessApp;
using testing::ScopedEnv;

// The origin of the policy test, which starts no engine host.
constexpr const char* kWeb = "http://127.0.0.1:14320";

// What the handlers printed: the captured standard error without the engine host's lines, which its own
// threads print at any moment after set-up (the test folders hold no engine bundle).
std::string printed_by_handlers() {
  std::istringstream captured(::testing::internal::GetCapturedStderr());
  std::string kept;
  for (std::string line; std::getline(captured, line);) {
    if (line.rfind("ZVK Quorvel desktop engine", 0) != 0) kept += line + "\n";
  }
  return kept;
}

// The client set up on the headless backend with a loopback origin of the test's own (the set-up's
// engine host asks it for its engine, and nothing answers there), so that window "main" carries the
// client's own handlers; the test plays the web view.
class NavigationHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("ZVK_DESKTOP_WEB_URL", web_).set("ZVK_DESKTOP_API_URL", std::nullopt); }
  void set_up(HeadlessApp& h, const std::string& last_route = "/trade") {
    HeadlessApp::write(h.settings_path(), *encode_desktop_settings_file({false, false, true, last_route}));
    ASSERT_TRUE(setup_desktop_app(h.app()));
    window_ = h.backend().window("main");
    ASSERT_NE(window_, nullptr);
    window_->navigations.clear();
  }
  const testing::ClosedLoopbackPort port_;
  const std::string web_ = port_.origin();
  ScopedEnv env_;
  std::shared_ptr<shell::headless::HeadlessWindow> window_;
};

TEST_F(NavigationHandlersTest, NavigationsAreShownOpenedOutsideOrBlocked) {
  struct Case {
    std::string url;
    bool want_allowed;
    std::vector<std::string> want_opened;
    std::string want_stderr;
  };
  const Case cases[] = {
      {web_ + "/trade", true, {}, ""},
      {"zvk://localhost/index.html", true, {}, ""},
      {"https://other.test/page", false, {"https://other.test/page"}, ""},
      {"mailto:help@other.test", false, {"mailto:help@other.test"}, ""},
      {port_.origin("user:pw@127.0.0.1") + "/trade",
       false,
       {},
       "ZVK Quorvel blocked a navigation the app window does not show\n"},
      {"data:text/html,hi", false, {}, "ZVK Quorvel blocked a navigation the app window does not show\n"},
  };
  for (const auto& c : cases) {
    HeadlessApp h;
    set_up(h);
    ::testing::internal::CaptureStderr();
    bool allowed = h.backend().navigation_request("main", c.url);
    std::string printed = printed_by_handlers();
    EXPECT_EQ(allowed, c.want_allowed) << c.url;
    EXPECT_EQ(h.backend().opened_urls, c.want_opened) << c.url;
    EXPECT_EQ(printed, c.want_stderr) << c.url;
    EXPECT_TRUE(window_->navigations.empty()) << c.url << ": a refused navigation stays where it is";
  }
}

TEST_F(NavigationHandlersTest, AFailedOutsideLinkPrintsOneLine) {
  HeadlessApp h;
  set_up(h);
  h.backend().failures.opener = true;
  ScopedEnv path;
  path.set("PATH", "/nonexistent");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(h.backend().navigation_request("main", "https://other.test/page"));
  EXPECT_EQ(printed_by_handlers(), "ZVK Quorvel could not open a link outside the app window\n");
}

TEST_F(NavigationHandlersTest, TheSignInWindowIsKeptInDesktopState) {
  HeadlessApp h;
  set_up(h);
  auto state = h.app().try_state<DesktopState>();
  EXPECT_TRUE(h.backend().navigation_request("main", web_ + "/auth/google/start?next=1"));
  EXPECT_TRUE(read_sign_in_window(*state));
  EXPECT_TRUE(h.backend().navigation_request("main", "https://accounts.other.test/consent"));
  // The page reports a route that is not a sign-in page: the window closes.
  clear_sign_in_window_for_route(*state, "/login");
  EXPECT_TRUE(read_sign_in_window(*state));
  clear_sign_in_window_for_route(*state, "/trade");
  EXPECT_FALSE(read_sign_in_window(*state));
  EXPECT_FALSE(h.backend().navigation_request("main", "https://accounts.other.test/consent"));
  EXPECT_EQ(h.backend().opened_urls, std::vector<std::string>{"https://accounts.other.test/consent"});
}

TEST_F(NavigationHandlersTest, APoisonedSignInLockIsUsedAllTheSame) {
  HeadlessApp h;
  set_up(h);
  auto state = h.app().try_state<DesktopState>();
  state->sign_in_window.poison_for_test();
  EXPECT_TRUE(h.backend().navigation_request("main", web_ + "/auth/google/start"));
  EXPECT_TRUE(read_sign_in_window(*state));
  EXPECT_TRUE(h.backend().navigation_request("main", "https://accounts.other.test/consent"));
  clear_sign_in_window(*state);
  EXPECT_FALSE(read_sign_in_window(*state));
}

TEST_F(NavigationHandlersTest, TheWayBackGoesToTheLastRouteAndOpensTheRefusedLinkOutside) {
  struct Case {
    const char* what;
    std::string last_route;
    std::string url;
    NavigationDecision decision;
    std::vector<std::string> want_navigations;
    std::vector<std::string> want_opened;
  };
  const std::string& web = web_;
  const Case cases[] = {
      {"outside",
       "/portfolio?tab=2",
       "https://other.test/x",
       NavigationDecision::OpenOutside,
       {web + "/portfolio?tab=2"},
       {"https://other.test/x"}},
      {"blocked", "/bots", "file:///etc/passwd", NavigationDecision::Block, {web + "/bots"}, {}},
      {"last route is a sign-in page",
       "/login",
       "https://other.test/x",
       NavigationDecision::OpenOutside,
       {web + "/trade"},
       {"https://other.test/x"}},
      {"last route is the root",
       "/",
       "https://other.test/x",
       NavigationDecision::OpenOutside,
       {web + "/trade"},
       {"https://other.test/x"}},
      {"last route is the start page",
       "/index.html",
       "about:config",
       NavigationDecision::Block,
       {web + "/trade"},
       {}},
  };
  for (const auto& c : cases) {
    HeadlessApp h;
    set_up(h, c.last_route);
    ::testing::internal::CaptureStderr();
    auto main = h.app().get_window("main");
    ASSERT_TRUE(main);
    return_to_last_route(h.app(), h.app().try_state<DesktopState>().get(), *main, *Url::parse(c.url),
                         c.decision);
    EXPECT_EQ(printed_by_handlers(), "") << c.what << ": the way back prints nothing";
    EXPECT_EQ(window_->navigations, c.want_navigations) << c.what;
    EXPECT_EQ(h.backend().opened_urls, c.want_opened) << c.what;
  }
}

// The navigation handler decided the navigation before it started; its start decides nothing again.
TEST_F(NavigationHandlersTest, AStartedLoadDecidesNothing) {
  for (const std::string& url : {std::string("https://other.test/x"), std::string("file:///etc/passwd"),
                                 web_ + "/auth/google/start", web_ + "/trade"}) {
    HeadlessApp h;
    set_up(h, "/bots");
    ::testing::internal::CaptureStderr();
    h.backend().page_load("main", shell::PageLoadKind::Started, url);
    EXPECT_EQ(printed_by_handlers(), "") << url;
    EXPECT_TRUE(window_->navigations.empty()) << url;
    EXPECT_TRUE(h.backend().opened_urls.empty()) << url;
    EXPECT_FALSE(read_sign_in_window(*h.app().try_state<DesktopState>())) << url;
  }
}

TEST_F(NavigationHandlersTest, AQueryAnswersWithoutActing) {
  HeadlessApp h;
  set_up(h);
  auto state = h.app().try_state<DesktopState>();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(h.backend().navigation_query("main", web_ + "/auth/google/start"));
  EXPECT_FALSE(read_sign_in_window(*state)) << "a query opens no sign-in window";
  EXPECT_FALSE(h.backend().navigation_query("main", "https://accounts.other.test/consent"));
  EXPECT_FALSE(h.backend().navigation_query("main", "file:///etc/passwd"));
  EXPECT_EQ(printed_by_handlers(), "");
  EXPECT_TRUE(h.backend().opened_urls.empty());
  // Once the top frame goes to the sign-in start, foreign https pages would be shown.
  EXPECT_TRUE(h.backend().navigation_request("main", web_ + "/auth/google/start"));
  EXPECT_TRUE(h.backend().navigation_query("main", "https://accounts.other.test/consent"));
  EXPECT_TRUE(read_sign_in_window(*state));
  EXPECT_TRUE(window_->navigations.empty());
}

TEST_F(NavigationHandlersTest, AFailedLoadOfThePlatformShowsTheErrorPageOthersKeepTheirOwn) {
  const struct {
    std::string url;
    bool shown;
  } cases[] = {{web_ + "/portfolio", true},
               {web_ + "/auth/google/start", true},
               {"https://accounts.other.test/consent", false},
               {"zvk://localhost/index.html", false}};
  for (const auto& c : cases) {
    HeadlessApp h;
    set_up(h, "/bots");
    h.backend().page_load_failed("main", c.url, "Could not connect: Connection refused");
    ASSERT_EQ(window_->loaded_html.size(), c.shown ? 1u : 0u) << c.url;
    EXPECT_TRUE(window_->navigations.empty()) << c.url;
    if (!c.shown) continue;
    const auto& [url, html] = window_->loaded_html.front();
    EXPECT_EQ(url, c.url);
    EXPECT_NE(html.find("Could not connect: Connection refused"), std::string::npos);
    EXPECT_NE(html.find("data-url=\"" + web_ + "/bots\""), std::string::npos) << "it tries the last route";
  }
}

TEST_F(NavigationHandlersTest, APoisonedSettingsLockGoesBackToTrade) {
  HeadlessApp h;
  set_up(h, "/bots");
  h.app().try_state<DesktopState>()->desktop_settings.poison_for_test();
  auto main = h.app().get_window("main");
  ASSERT_TRUE(main);
  return_to_last_route(h.app(), h.app().try_state<DesktopState>().get(), *main,
                       *Url::parse("https://other.test/x"), NavigationDecision::OpenOutside);
  EXPECT_EQ(window_->navigations, std::vector<std::string>{web_ + "/trade"});
}

// Whether the host was asked for a manifest check since the last look; a host that was never started
// has no checker to take the request away again.
bool take_manifest_request(EngineHost& host) {
  std::lock_guard lock(EngineHostTestAccess::manifest_check(host).mutex);
  return std::exchange(EngineHostTestAccess::manifest_check(host).value, false);
}

TEST_F(NavigationHandlersTest, AFinishedLoadAsksTheEngineHostWhenOneIsRegistered) {
  HeadlessApp h;
  auto window = shell::WindowBuilder(h.app(), "main", web_ + "/trade").build();
  ASSERT_TRUE(window.ok()) << window.error().sentence();
  auto main = h.backend().window("main");
  const NavigationPolicy policy = build_navigation_policy();
  auto load = [&](shell::PageLoadKind kind, std::string url) {
    handle_page_load(h.app(), nullptr, policy, **window, shell::PageLoad{kind, std::move(url)});
  };
  load(shell::PageLoadKind::Finished, web_ + "/trade");  // no host yet: nothing to ask

  auto host = create_engine_host(h.app(), web_, web_, desktop_services_for_engine(h.app()));
  ASSERT_TRUE(host.ok()) << host.error().sentence();
  manage_engine_host(h.app(), *host);
  load(shell::PageLoadKind::Started, web_ + "/trade");
  EXPECT_FALSE(take_manifest_request(**host)) << "a started load asks nothing";
  load(shell::PageLoadKind::Finished, "https://other.test/x");
  EXPECT_TRUE(take_manifest_request(**host));
  load(shell::PageLoadKind::Finished, web_ + "/trade");
  EXPECT_TRUE(take_manifest_request(**host));
  EXPECT_TRUE(main->navigations.empty()) << "a finished load is not classified";
  EXPECT_TRUE(h.backend().opened_urls.empty());
}

TEST_F(NavigationHandlersTest, TheEngineHeaderAsksTheRegisteredHostForAManifestCheck) {
  HeadlessApp h;
  auto host = create_engine_host(h.app(), web_, web_, desktop_services_for_engine(h.app()));
  ASSERT_TRUE(host.ok()) << host.error().sentence();
  request_engine_manifest_check(h.app());
  EXPECT_FALSE(take_manifest_request(**host)) << "a host that is not registered is not asked";
  manage_engine_host(h.app(), *host);
  request_engine_manifest_check(h.app());
  EXPECT_TRUE(take_manifest_request(**host));
}

TEST_F(NavigationHandlersTest, NewWindowsNeverOpenAndValidUrlsGoToTheBrowser) {
  struct Case {
    std::string url;
    std::vector<std::string> want_opened;
    std::string want_stderr;
  };
  const Case cases[] = {
      {web_ + "/help", {web_ + "/help"}, ""},
      {"https://other.test/x", {"https://other.test/x"}, ""},
      {"mailto:help@other.test", {"mailto:help@other.test"}, ""},
      {"ftp://other.test/file", {}, "ZVK Quorvel blocked or failed to open a desktop new-window request\n"},
      {"https://u:p@other.test/", {}, "ZVK Quorvel blocked or failed to open a desktop new-window request\n"},
  };
  for (const auto& c : cases) {
    HeadlessApp h;
    set_up(h);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(h.backend().new_window_request("main", c.url), shell::NewWindowResponse::Deny) << c.url;
    EXPECT_EQ(printed_by_handlers(), c.want_stderr) << c.url;
    EXPECT_EQ(h.backend().opened_urls, c.want_opened) << c.url;
  }
}

TEST(DecideNavigationTest, WithoutDesktopStateNoTimeIsKept) {
  HeadlessApp h;
  auto policy = navigation_policy_for(std::string_view(kWeb), std::string_view(kWeb));
  const MonotonicInstant now{std::chrono::hours(1)};
  EXPECT_EQ(decide_navigation(nullptr, policy, *Url::parse(std::string(kWeb) + "/auth/google/start"), now),
            NavigationDecision::Show);
  EXPECT_EQ(decide_navigation(nullptr, policy, *Url::parse("https://other.test/x"), now),
            NavigationDecision::OpenOutside);
}

}  // namespace
}  // namespace zvk

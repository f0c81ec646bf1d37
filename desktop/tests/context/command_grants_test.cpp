/*
 * Tests the command authority built from the built-in web origin and the window label "main": the
 * access manifest, the resolved grants and the decisions of shell::Authority::check. authority()
 * builds a fresh authority per test, and allowed() wraps check with a CallOrigin. The decision
 * table probes origin matching by scheme, host, port and case, matching of the window label, the
 * local start page, and shell plugin commands the grants leave out. A later test adds a loopback
 * capability at run time and checks that it widens access only for its own origin; the last shows
 * that a bad origin pattern fails the whole context.
 */
#include "context/command_grants.h"

#include <gtest/gtest.h>

#include "context/app_context.h"
#include "context/builtin_origins.h"
#include "shell/local_scheme.h"

namespace zvk {
namespace {

// A std::string copy of the origin, so that paths and ports can be appended with +.
const std::string kWeb(kBuiltinWebOrigin);
// The start page's address under the shell's local scheme, which the local grants match.
const std::string kStartPage = shell::local_page_url("index.html");

shell::Authority authority() {
  auto built = build_command_authority(kBuiltinWebOrigin, "main");
  // ASSERT macros only work in functions returning void, so a failed build is recorded with
  // EXPECT_TRUE before value() is taken.
  EXPECT_TRUE(built.ok());
  return std::move(built).value();
}

bool allowed(const shell::Authority& a, std::string_view command, std::string window, std::string url) {
  // Passes the label twice, as both the window and the webview of the call.
  return a.check(command, shell::CallOrigin{window, window, std::move(url)});
}

TEST(CommandGrants, TheManifestAllowsTheDesktopCommandsInTableOrder) {
  const auto manifests = access_manifests();
  const auto& app = manifests.at(std::string(shell::kAppManifest));
  // With no default permissions, the commands are reachable only through the named permission that
  // a capability lists.
  EXPECT_TRUE(app.default_permissions.empty());
  ASSERT_EQ(app.permissions.size(), 1u);
  const auto& permission = app.permissions.at("desktop-commands");
  EXPECT_EQ(permission.identifier, "desktop-commands");
  // The allowed list equals kDesktopCommands in its table order, from desktop_bootstrap first to
  // desktop_engine_session_changed last.
  EXPECT_EQ(permission.allowed_commands,
            std::vector<std::string>(kDesktopCommands.begin(), kDesktopCommands.end()));
  EXPECT_TRUE(permission.denied_commands.empty());
  EXPECT_EQ(permission.allowed_commands.front(), "desktop_bootstrap");
  EXPECT_EQ(permission.allowed_commands.back(), "desktop_engine_session_changed");
  // The shell's catalogue is there too, under other names.
  EXPECT_GT(manifests.size(), 1u);
  EXPECT_TRUE(manifests.contains("opener"));
}

TEST(CommandGrants, EveryCommandHasALocalAndARemoteGrantForMain) {
  auto grants = resolve_command_grants(kBuiltinWebOrigin, "main");
  ASSERT_TRUE(grants.ok());
  // 22 commands with two grants each make the total of 44 checked at the end.
  ASSERT_EQ(grants->size(), 22u);
  std::size_t total = 0;
  for (const auto& [command, list] : *grants) {
    ASSERT_EQ(list.size(), 2u) << command;
    total += list.size();
    // The local grant comes first and the remote grant for the web origin second, for every
    // command.
    EXPECT_TRUE(list[0].context.is_local()) << command;
    ASSERT_FALSE(list[1].context.is_local()) << command;
    EXPECT_EQ(list[1].context.remote->text(), kWeb) << command;
    for (const auto& grant : list) {
      ASSERT_EQ(grant.windows.size(), 1u) << command;
      EXPECT_EQ(grant.windows[0].text(), "main") << command;
      // No webview restriction is recorded; only the window list, holding just "main", limits the
      // grant.
      EXPECT_TRUE(grant.webviews.empty()) << command;
    }
  }
  EXPECT_EQ(total, 44u);
}

TEST(CommandGrants, DecisionTable) {
  const shell::Authority a = authority();
  struct Case {
    const char* name;
    std::string command;
    std::string window;
    std::string url;
    bool want;
  };
  // Each case changes one thing from an allowed call. Capitals in the host and the explicit
  // default port 443 still match, but http, port 8443, prefixes, sub-domains and the API origin do
  // not. Window labels match exactly and case-sensitively, and no plugin command is granted.
  const Case cases[] = {
      {"start page in main", "desktop_bootstrap", "main", kStartPage, true},
      {"start page route report", "desktop_navigation_update", "main", kStartPage, true},
      {"web origin root", "desktop_info", "main", kWeb + "/", true},
      {"web origin path, query and fragment", "desktop_settings_set", "main", kWeb + "/trade/x?y=1#z", true},
      {"web origin host in capitals", "desktop_info", "main", "https://APP.ZVKQUORVEL.COM/trade", true},
      {"web origin with its default port", "desktop_info", "main", kWeb + ":443/trade", true},
      {"same host over http", "desktop_info", "main", "http://app.zvkquorvel.com/trade", false},
      {"same host on another port", "desktop_info", "main", kWeb + ":8443/trade", false},
      {"another https host", "desktop_bootstrap", "main", "https://checkout.example.com/pay", false},
      {"a host that merely starts alike", "desktop_info", "main", "https://app.zvkquorvel.com.example.com/",
       false},
      {"a sub-domain", "desktop_info", "main", "https://x.app.zvkquorvel.com/", false},
      {"the API origin", "desktop_info", "main", std::string(kBuiltinApiOrigin) + "/", false},
      {"start page in another window", "desktop_bootstrap", "settings", kStartPage, false},
      {"web origin in another window", "desktop_info", "secondary", kWeb + "/trade", false},
      {"label in other case", "desktop_info", "Main", kWeb + "/trade", false},
      {"label with a suffix", "desktop_info", "main2", kWeb + "/trade", false},
      {"empty label", "desktop_info", "", kWeb + "/trade", false},
      {"another host of the local scheme", "desktop_bootstrap", "main", "zvk://elsewhere/index.html", false},
      {"a file page", "desktop_bootstrap", "main", "file:///work/src/index.html", false},
      {"about:blank", "desktop_bootstrap", "main", "about:blank", false},
      {"not a URL", "desktop_bootstrap", "main", "index.html", false},
      {"a loopback page before its grant", "desktop_info", "main", "http://127.0.0.1:4000/trade", false},
      {"an unknown desktop command", "desktop_unknown", "main", kWeb + "/", false},
      {"a name in other case", "DESKTOP_INFO", "main", kWeb + "/", false},
      {"opener from the start page", "plugin:opener|open_url", "main", kStartPage, false},
      {"window from the web origin", "plugin:window|create", "main", kWeb + "/", false},
      {"events from the web origin", "plugin:event|emit", "main", kWeb + "/", false},
      {"notifications from the web origin", "plugin:notification|notify", "main", kWeb + "/", false},
      {"updater from the web origin", "plugin:updater|install", "main", kWeb + "/", false},
      {"deep links from the web origin", "plugin:deep-link|get_current", "main", kWeb + "/", false},
      {"window state from the web origin", "plugin:window-state|restore_state", "main", kWeb + "/", false},
      {"autostart from the web origin", "plugin:autostart|enable", "main", kWeb + "/", false},
  };
  // The URL is printed with the case name, since several cases differ only in it.
  for (const auto& c : cases)
    EXPECT_EQ(allowed(a, c.command, c.window, c.url), c.want) << c.name << ": " << c.url;

  // The same four checks for every desktop command, so no single command has a wider or narrower
  // grant than the others.
  for (std::string_view command : kDesktopCommands) {
    EXPECT_TRUE(allowed(a, command, "main", kWeb + "/trade")) << command;
    EXPECT_TRUE(allowed(a, command, "main", kStartPage)) << command;
    EXPECT_FALSE(allowed(a, command, "main", "http://app.zvkquorvel.com/trade")) << command;
    EXPECT_FALSE(allowed(a, command, "other", kWeb + "/trade")) << command;
  }
}

// A capability added after the build with the same permission name must extend every desktop
// command to its origin, and no further.
TEST(CommandGrants, ALoopbackCapabilityAddedAtRunTimeGrantsOnlyItsOrigin) {
  shell::Authority a = authority();
  shell::Capability loopback;
  loopback.identifier = "loopback-web-app";
  loopback.local = true;
  // The remote URL has no path, yet the checks below show that it matches any path, query and
  // fragment on that scheme, host and port.
  loopback.remote_urls = {"http://127.0.0.1:4000"};
  loopback.windows = {"main"};
  // The capability names the desktop-commands permission, which is how it reaches every command in
  // kDesktopCommands.
  loopback.permissions = {std::string(kDesktopCommandsPermission)};
  ASSERT_TRUE(a.add_capability(loopback).ok());

  for (std::string_view command : kDesktopCommands) {
    EXPECT_TRUE(allowed(a, command, "main", "http://127.0.0.1:4000/trade?x#y")) << command;
    // Four grants: the two built-in ones plus this capability's local and remote ones.
    EXPECT_EQ(a.grants_of(command).size(), 4u) << command;
  }
  struct Case {
    const char* name;
    std::string window;
    std::string url;
    bool want;
  };
  const Case cases[] = {
      {"another port", "main", "http://127.0.0.1:4001/", false},
      {"https on the same host and port", "main", "https://127.0.0.1:4000/", false},
      {"another window", "other", "http://127.0.0.1:4000/", false},
      {"the built-in origin still", "main", kWeb + "/", true},
      {"the start page still", "main", kStartPage, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(allowed(a, "desktop_info", c.window, c.url), c.want) << c.name;
  // Only the desktop permission is listed, so plugin commands stay refused even from the loopback
  // origin.
  EXPECT_FALSE(allowed(a, "plugin:opener|open_url", "main", "http://127.0.0.1:4000/"));
}

TEST(CommandGrants, APatternThatDoesNotParseFailsTheContext) {
  ContextTexts texts = builtin_context_texts();
  // An unclosed IPv6 bracket, which the pattern parser rejects.
  texts.web_origin = "https://[bad";
  auto context = try_build_app_context(texts, embedded_start_page());
  ASSERT_FALSE(context.ok());
  // The message quotes the pattern as given, in backquotes.
  EXPECT_TRUE(context.error().sentence().starts_with("Invalid URL pattern `https://[bad`"))
      << context.error().sentence();
}

}  // namespace
}  // namespace zvk

/*
 * Tests Authority, which decides whether a page may call a command, given the caller's window
 * label, webview label, URL and whether its origin is opaque. client_authority from the test
 * harness builds an authority with built-in grants for the commands listed; add_capability adds
 * local or remote grants at run time, denied grants override allowed ones, and the GlobPattern and
 * UrlPattern parsers are checked on their own.
 */
#include "shell/authority.h"

#include <gtest/gtest.h>

#include "test_app.h"

namespace zvk::shell {
namespace {

using testing::client_authority;

TEST(Authority, DecidesPageCallsByContextWindowAndOrigin) {
  Authority authority = client_authority({"desktop_bootstrap", "desktop_info"});
  struct Case {
    const char* command;
    const char* window;
    const char* url;
    bool allowed;
  };
  // Allowed are only the "main" window at the localhost page of the app's scheme, or at the https
  // web origin with any path, query or fragment, its host in any case and with the default port.
  // Other schemes, ports, hosts or longer hosts, other window labels (case counts), misspelled
  // commands and plugin commands are refused.
  const Case cases[] = {
      {"desktop_bootstrap", "main", "zvk://localhost/index.html", true},
      {"desktop_info", "main", "zvk://localhost/", true},
      {"desktop_info", "main", "https://app.example.com/trade", true},
      {"desktop_info", "main", "https://app.example.com/trade/ai?tab=2#top", true},
      {"desktop_info", "main", "https://APP.example.com:443/", true},
      {"desktop_info", "main", "http://app.example.com/trade", false},
      {"desktop_info", "main", "https://app.example.com:8443/trade", false},
      {"desktop_info", "main", "https://checkout.payments.example/pay", false},
      {"desktop_info", "main", "https://app.example.com.evil.example/", false},
      {"desktop_info", "other", "https://app.example.com/trade", false},
      {"desktop_info", "other", "zvk://localhost/index.html", false},
      {"desktop_info", "Main", "zvk://localhost/index.html", false},
      {"desktop_info", "main", "zvk://elsewhere/index.html", false},
      {"desktop_info", "main", "zvk://localhost:81/index.html", false},
      {"desktop_info", "main", "file:///index.html", false},
      {"desktop_info", "main", "not a url", false},
      {"desktop_info", "main", "", false},
      {"Desktop_info", "main", "zvk://localhost/index.html", false},
      {"desktop_inf", "main", "zvk://localhost/index.html", false},
      {"plugin:notification|notify", "main", "zvk://localhost/index.html", false},
      {"plugin:window|close", "main", "https://app.example.com/", false},
  };
  for (const auto& c : cases) {
    // The window and webview labels are the same here, so only the window side of a grant is
    // tested.
    EXPECT_EQ(authority.check(c.command, CallOrigin{c.window, c.window, c.url}), c.allowed)
        << c.command << " from window " << c.window << " at " << c.url;
  }
}

// A document whose own origin is opaque (sandboxed by its server or its frame) is refused at any URL.
TEST(Authority, ADocumentOfAnOpaqueOriginIsRefusedWhateverItsUrl) {
  Authority authority = client_authority({"desktop_info"});
  for (const char* url : {"zvk://localhost/index.html", "https://app.example.com/trade"}) {
    EXPECT_TRUE(authority.check("desktop_info", CallOrigin{"main", "main", url}));
    // The fourth field marks the origin as opaque, which turns an allowed call into a refused one.
    EXPECT_FALSE(authority.check("desktop_info", CallOrigin{"main", "main", url, true})) << url;
  }
}

TEST(Authority, LoopbackCapabilityAddedAtRunTimeGrantsItsOrigin) {
  Authority authority = client_authority({"desktop_info"});
  const CallOrigin loopback{"main", "main", "http://localhost:14320/trade"};
  EXPECT_FALSE(authority.check("desktop_info", loopback));

  Capability capability;
  capability.identifier = "loopback-web-app";
  capability.local = true;
  capability.remote_urls = {"http://localhost:14320"};
  capability.windows = {"main"};
  capability.permissions = {"desktop-commands"};
  ASSERT_TRUE(authority.add_capability(capability).ok());

  EXPECT_TRUE(authority.check("desktop_info", loopback));
  EXPECT_TRUE(authority.check("desktop_info", {"main", "main", "http://localhost:14320/?x#y"}));
  EXPECT_FALSE(authority.check("desktop_info", {"main", "main", "http://localhost:14321/trade"}));
  EXPECT_FALSE(authority.check("desktop_info", {"main", "main", "http://127.0.0.1:14320/trade"}));
  EXPECT_FALSE(authority.check("desktop_info", {"other", "other", "http://localhost:14320/trade"}));
  EXPECT_TRUE(authority.check("desktop_info", {"main", "main", "zvk://localhost/index.html"}));
  // The built-in grants stay; one local and one remote grant were added.
  EXPECT_EQ(authority.grants_of("desktop_info").size(), 4u);
}

// An unknown permission rejects the whole capability, and the error names both it and the
// permission; desktop-commands is not granted either, so the new origin stays refused.
TEST(Authority, CapabilityWithUnknownPermissionAddsNothing) {
  Authority authority = client_authority({"desktop_info"});
  Capability capability;
  capability.identifier = "broken";
  capability.remote_urls = {"https://other.example"};
  capability.windows = {"main"};
  capability.permissions = {"desktop-commands", "no-such-permission"};
  auto status = authority.add_capability(capability);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().sentence(),
            "Unable to add the capability `broken`: unknown permission `no-such-permission`");
  EXPECT_FALSE(authority.check("desktop_info", {"main", "main", "https://other.example/"}));
}

// notification:default resolves through the plugin's manifest to its notify command, and the
// window glob m* admits "main" and "mx" but not "other".
TEST(Authority, PluginPermissionsResolveThroughTheirManifest) {
  Authority authority = client_authority({"desktop_info"});
  Capability capability;
  capability.identifier = "notify";
  capability.local = true;
  capability.windows = {"m*"};
  capability.permissions = {"notification:default"};
  ASSERT_TRUE(authority.add_capability(capability).ok());
  EXPECT_TRUE(authority.check("plugin:notification|notify", {"main", "main", "zvk://localhost/"}));
  EXPECT_TRUE(authority.check("plugin:notification|notify", {"mx", "mx", "zvk://localhost/"}));
  EXPECT_FALSE(authority.check("plugin:notification|notify", {"other", "other", "zvk://localhost/"}));
}

// The allowed grant matches every window, but the denied grant for "secret" takes precedence over
// it.
TEST(Authority, DeniedGrantWins) {
  std::map<std::string, std::vector<ResolvedGrant>> allowed, denied;
  allowed["c"] = {testing::grant(std::nullopt, {"*"})};
  denied["c"] = {testing::grant(std::nullopt, {"secret"})};
  Authority authority({}, std::move(allowed), std::move(denied));
  EXPECT_TRUE(authority.check("c", {"main", "main", "zvk://localhost/"}));
  EXPECT_FALSE(authority.check("c", {"secret", "secret", "zvk://localhost/"}));
}

// This grant has only a webview pattern, so the window label "any" is not checked against it; ?
// matches exactly one character, so "panel-12" fails.
TEST(Authority, WebViewLabelPatternMatchesToo) {
  std::map<std::string, std::vector<ResolvedGrant>> allowed;
  ResolvedGrant g;
  g.webviews.push_back(GlobPattern::parse("panel-?").value());
  allowed["c"] = {g};
  Authority authority({}, std::move(allowed));
  EXPECT_TRUE(authority.check("c", {"any", "panel-1", "zvk://localhost/"}));
  EXPECT_FALSE(authority.check("c", {"any", "panel-12", "zvk://localhost/"}));
}

TEST(GlobPattern, MatchesLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  // A pattern must match the whole label: * matches any run of characters, the empty one included,
  // and ? matches exactly one.
  const Case cases[] = {
      {"main", "main", true},   {"main", "main2", false}, {"main", "", false},     {"*", "", true},
      {"*", "anything", true},  {"m*n", "main", true},    {"m*n", "mains", false}, {"m?in", "main", true},
      {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}, {"**", "x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobPattern::parse(c.pattern).value().matches(c.label), c.match)
        << c.pattern << " / " << c.label;
  }
}

TEST(UrlPattern, RefusesTextsWithoutAnOrigin) {
  EXPECT_FALSE(UrlPattern::parse("not a url").ok());
  // This custom-scheme text is refused too, as well as plain text; only a text with an origin
  // parses.
  EXPECT_FALSE(UrlPattern::parse("zvk-quorvel://desktop-login").ok());
  EXPECT_TRUE(UrlPattern::parse("https://app.example.com").ok());
}

}  // namespace
}  // namespace zvk::shell

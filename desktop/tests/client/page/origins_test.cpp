/*
 * Drives resolve_web_url, resolve_api_url, validate_web_url and build_loopback_capability from
 * ZVK_DESKTOP_WEB_URL and ZVK_DESKTOP_API_URL. Each table row sets both variables, then checks
 * three things: the web origin or its error sentence, the api origin derived from it, and whether
 * a loopback capability is built and for which single remote URL. Unset, blank, slash-only or
 * non-UTF-8 web values fall back to the built-in origins. Plain http passes for loopback hosts,
 * which also earn the capability, and fails for the other hosts listed.
 */
#include "client/page/origins.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/page/loopback_capability.h"
#include "context/builtin_origins.h"
#include "support/scoped_env.h"

namespace zvk {
namespace {

using testing::ScopedEnv;

const std::string kBuiltinWeb(kBuiltinWebOrigin);
const std::string kBuiltinApi(kBuiltinApiOrigin);
// These are the two web URL errors: text that does not parse, and a parsed URL that is neither
// https nor on a loopback host.
const std::string kInvalid = "ZVK_DESKTOP_WEB_URL must be a valid URL";
const std::string kInsecure =
    "ZVK_DESKTOP_WEB_URL must use https outside debug builds except for loopback validation";

struct OriginCase {
  std::optional<std::string> web_env;
  std::optional<std::string> api_env;
  std::string want_web;  // the web origin, or the error sentence when !web_ok
  bool web_ok;
  std::string want_api;                      // when web_ok
  std::optional<std::string> want_loopback;  // the capability's one remote URL
};

std::string describe(const OriginCase& c) {
  return "web=" + c.web_env.value_or("<unset>") + " api=" + c.api_env.value_or("<unset>");
}

TEST(Origins, ResolveFromTheEnvironmentAsTheRulesSay) {
  const OriginCase cases[] = {
      {std::nullopt, std::nullopt, kBuiltinWeb, true, kBuiltinApi, std::nullopt},
      {"", std::nullopt, kBuiltinWeb, true, kBuiltinApi, std::nullopt},
      {" \t\n ", std::nullopt, kBuiltinWeb, true, kBuiltinApi, std::nullopt},
      {"///", std::nullopt, kBuiltinWeb, true, kBuiltinApi, std::nullopt},
      {" /\xe2\x80\x83", std::nullopt, kBuiltinWeb, true, kBuiltinApi, std::nullopt},
      {"\xff", std::nullopt, kBuiltinWeb, true, kBuiltinApi, std::nullopt},  // not UTF-8: unset
      {" http://localhost:14320/ ", std::nullopt, "http://localhost:14320", true, "http://localhost:14320",
       "http://localhost:14320"},
      {"http://127.0.0.2:8080/base/", std::nullopt, "http://127.0.0.2:8080/base", true,
       "http://127.0.0.2:8080/base", "http://127.0.0.2:8080"},
      {"http://[::1]", std::nullopt, "http://[::1]", true, "http://[::1]", "http://[::1]"},
      {"https://localhost", std::nullopt, "https://localhost", true, "https://localhost",
       "https://localhost"},
      {"https://localhost:443//", std::nullopt, "https://localhost:443", true, "https://localhost:443",
       "https://localhost"},
      {"http://LOCALHOST:80/x", std::nullopt, "http://LOCALHOST:80/x", true, "http://LOCALHOST:80/x",
       "http://localhost"},
      {"http://127.1", std::nullopt, "http://127.1", true, "http://127.1", "http://127.0.0.1"},
      {"http://0x7f.1:9", std::nullopt, "http://0x7f.1:9", true, "http://0x7f.1:9", "http://127.0.0.1:9"},
      {"http://example.com", std::nullopt, kInsecure, false, "", std::nullopt},
      {"http://192.168.1.10", std::nullopt, kInsecure, false, "", std::nullopt},
      {"http://[::ffff:127.0.0.1]", std::nullopt, kInsecure, false, "", std::nullopt},
      {"http://localhost.", std::nullopt, kInsecure, false, "", std::nullopt},
      {"http://app.localhost", std::nullopt, kInsecure, false, "", std::nullopt},
      {"http://128.0.0.1", std::nullopt, kInsecure, false, "", std::nullopt},
      {"ftp://localhost", std::nullopt, kInsecure, false, "", std::nullopt},
      {"localhost:3000", std::nullopt, kInsecure, false, "", std::nullopt},
      {"two words", std::nullopt, kInvalid, false, "", std::nullopt},
      {"http://", std::nullopt, kInvalid, false, "", std::nullopt},
      {"https://example.org/app/", std::nullopt, "https://example.org/app", true, "https://example.org/app",
       std::nullopt},
      {"https://example.org", "any text///", "https://example.org", true, "any text", std::nullopt},
      {"https://example.org", " \t", "https://example.org", true, "https://example.org", std::nullopt},
      {std::nullopt, "http://127.0.0.1:9/", kBuiltinWeb, true, "http://127.0.0.1:9", std::nullopt},
  };
  for (const OriginCase& c : cases) {
    ScopedEnv env;
    env.set("ZVK_DESKTOP_WEB_URL", c.web_env).set("ZVK_DESKTOP_API_URL", c.api_env);
    Result<std::string> web = resolve_web_url();
    ASSERT_EQ(web.ok(), c.web_ok) << describe(c);
    if (web.ok()) {
      EXPECT_EQ(*web, c.want_web) << describe(c);
      // The api origin comes from the web origin just resolved unless ZVK_DESKTOP_API_URL supplies
      // one.
      EXPECT_EQ(resolve_api_url(*web), c.want_api) << describe(c);
    } else {
      EXPECT_EQ(web.error().sentence(), c.want_web) << describe(c);
    }
    // The capability is built from the environment alone; in these rows it exists just for
    // loopback web origins, whatever their scheme.
    std::optional<shell::Capability> capability = build_loopback_capability();
    ASSERT_EQ(capability.has_value(), c.want_loopback.has_value()) << describe(c);
    if (capability) {
      ASSERT_EQ(capability->remote_urls.size(), 1u) << describe(c);
      EXPECT_EQ(capability->remote_urls[0], *c.want_loopback) << describe(c);
    }
  }
}

// With the api variable unset, a web origin on the built-in host maps to the built-in api origin
// whatever its letter case, path or port, while other text maps to itself without trailing
// slashes.
TEST(Origins, BuiltinHostInAnyCaseGivesTheBuiltinApiOrigin) {
  ScopedEnv env;
  env.set("ZVK_DESKTOP_API_URL", std::nullopt);
  std::string upper = kBuiltinWeb;
  for (char& ch : upper)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(resolve_api_url(upper + "/Path"), kBuiltinApi);
  EXPECT_EQ(resolve_api_url(kBuiltinWeb + ":8443"), kBuiltinApi);
  // A longer host that merely starts or ends with the built-in one is another host.
  EXPECT_EQ(resolve_api_url("https://x" + kBuiltinWeb.substr(8)), "https://x" + kBuiltinWeb.substr(8));
  EXPECT_EQ(resolve_api_url("not a url//"), "not a url");
}

// Validation only checks the text; letter case and path come back exactly as given.
TEST(Origins, ValidateReturnsTheTextUnchanged) {
  Result<std::string> checked = validate_web_url("HTTPS://Example.ORG/Some/Path");
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(*checked, "HTTPS://Example.ORG/Some/Path");
}

// Path and trailing slash are cut from the remote URL. The capability is local, tied to the main
// window, grants only desktop-commands, and leaves its description, webviews and platforms empty.
TEST(LoopbackCapability, GrantsTheDesktopCommandsToWindowMainOnTheWebOrigin) {
  ScopedEnv env;
  env.set("ZVK_DESKTOP_WEB_URL", "http://localhost:14320/base/");
  std::optional<shell::Capability> capability = build_loopback_capability();
  ASSERT_TRUE(capability.has_value());
  EXPECT_EQ(capability->identifier, "loopback-web-app");
  EXPECT_EQ(capability->description, "");
  EXPECT_TRUE(capability->local);
  EXPECT_EQ(capability->remote_urls, std::vector<std::string>{"http://localhost:14320"});
  EXPECT_EQ(capability->windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(capability->webviews.empty());
  EXPECT_EQ(capability->permissions, std::vector<std::string>{"desktop-commands"});
  EXPECT_TRUE(capability->platforms.empty());
}

}  // namespace
}  // namespace zvk

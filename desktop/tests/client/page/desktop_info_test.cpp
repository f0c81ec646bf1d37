/*
 * Checks the desktop info record the page receives: its JSON encoding, the two readers of the
 * crash relaunch variables, and desktop_info. desktop_info joins the resolved web origin with the
 * stored last route and reports whether the state holds a crash supervisor handle. Each test sets
 * or unsets the ZVK_DESKTOP_* variables through ScopedEnv, so results come from the test's own
 * values. A poisoned settings lock or an invalid web URL fails the call, while a poisoned
 * supervisor slot only reports recovery as unavailable.
 */
#include "client/page/desktop_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "context/builtin_origins.h"
#include "support/scoped_env.h"

namespace zvk {
namespace {

using testing::ScopedEnv;

const std::string kBuiltinWeb(kBuiltinWebOrigin);
const std::string kBuiltinApi(kBuiltinApiOrigin);

// Every variable desktop_info reads, unset unless a test sets it.
struct CleanEnv {
  // Chained set calls with nullopt unset each variable; a test then sets single ones on env.
  CleanEnv() {
    env.set("ZVK_DESKTOP_WEB_URL", std::nullopt)
        .set("ZVK_DESKTOP_API_URL", std::nullopt)
        .set("ZVK_DESKTOP_RECOVERED_FROM_CRASH", std::nullopt)
        .set("ZVK_DESKTOP_CRASH_RECOVERY_ATTEMPT", std::nullopt);
  }
  ScopedEnv env;
};

DesktopState state_with_route(std::string route) {
  DesktopSettings settings;
  settings.lastRoute = std::move(route);
  return DesktopState(settings, false);
}

// Pins field order and the compact form: no spaces, unset optionals written as null, both booleans
// false by default, and available true without ever being set.
TEST(EncodeDesktopInfo, WritesCompactJsonInDeclaredOrder) {
  DesktopInfo info;
  info.platform = "windows";
  info.webUrl = "http://localhost:14320/trade";
  info.apiUrl = "http://localhost:14320";
  EXPECT_EQ(*encode_desktop_info(info),
            R"({"available":true,"platform":"windows","webUrl":"http://localhost:14320/trade",)"
            R"("apiUrl":"http://localhost:14320","crashRecoveryAvailable":false,"recoveredFromCrash":false,)"
            R"("crashRecoveryAttempt":null})");

  info.apiUrl.reset();
  info.webUrl = "https://h/\"q\"\\\n";
  info.crashRecoveryAvailable = true;
  info.recoveredFromCrash = true;
  info.crashRecoveryAttempt = 4294967295u;
  EXPECT_EQ(*encode_desktop_info(info),
            R"({"available":true,"platform":"windows","webUrl":"https://h/\"q\"\\\n","apiUrl":null,)"
            R"("crashRecoveryAvailable":true,"recoveredFromCrash":true,"crashRecoveryAttempt":4294967295})");
}

// The accepted form is at most one plus sign followed by ASCII digits, with leading zeros allowed
// and a value from 1 to 4294967295. Zero, a minus sign, padding, fractions, hex, empty text and an
// unset variable read as none.
TEST(CrashRecoveryAttempt, ReadsAStrictNonZeroUnsigned32BitNumber) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::uint32_t> want;
  };
  const Case cases[] = {
      {"2", 2u},
      {"+3", 3u},
      {"007", 7u},
      {"4294967295", 4294967295u},
      {"0", std::nullopt},
      {"+0", std::nullopt},
      {"000", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {" 2", std::nullopt},
      {"2 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++3", std::nullopt},
      {"4294967296", std::nullopt},
      {"0x10", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE is no ASCII digit
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    env.set("ZVK_DESKTOP_CRASH_RECOVERY_ATTEMPT", c.value);
    EXPECT_EQ(read_crash_recovery_attempt(), c.want) << "value: " << c.value.value_or("<unset>");
  }
}

// Only the exact text 1 counts; padding, leading zeros, words such as true or yes, 0, empty text
// and an unset variable all read as false.
TEST(RecoveredFromCrash, IsTrueOnlyForExactlyOne) {
  struct Case {
    std::optional<std::string> value;
    bool want;
  };
  const Case cases[] = {
      {"1", true},   {"true", false}, {"01", false}, {"yes", false},        {" 1", false},
      {"1 ", false}, {"", false},     {"0", false},  {std::nullopt, false},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    env.set("ZVK_DESKTOP_RECOVERED_FROM_CRASH", c.value);
    EXPECT_EQ(read_recovered_from_crash(), c.want) << "value: " << c.value.value_or("<unset>");
  }
}

// Default settings give the built-in web origin joined with /trade and the built-in api origin,
// and the crash fields stay at their defaults.
TEST(DesktopInfo, FreshInstallOpensTheDefaultRouteOnTheBuiltinOrigins) {
  CleanEnv clean;
  DesktopState state(DesktopSettings{}, false);
  Result<DesktopInfo> info = desktop_info(state);
  ASSERT_TRUE(info.ok()) << info.error().sentence();
  EXPECT_EQ(*encode_desktop_info(*info), R"({"available":true,"platform":"windows","webUrl":")" +
                                             kBuiltinWeb + R"(/trade","apiUrl":")" + kBuiltinApi +
                                             R"(","crashRecoveryAvailable":false,"recoveredFromCrash":false,)"
                                             R"("crashRecoveryAttempt":null})");
}

TEST(DesktopInfo, JoinsTheWebOriginWithTheCleanedLastRoute) {
  struct Case {
    std::string last_route;
    std::string web_env;
    std::string want_web_url;
    std::string want_api_url;
  };
  const Case cases[] = {
      {"/trade", "http://localhost:14320/", "http://localhost:14320/trade", "http://localhost:14320"},
      {"/login", "http://localhost:14320", "http://localhost:14320/trade", "http://localhost:14320"},
      {"/index.html", "http://localhost:14320", "http://localhost:14320/trade", "http://localhost:14320"},
      {"", "http://localhost:14320", "http://localhost:14320/trade", "http://localhost:14320"},
      {"/portfolio?desktop_watchdog=reloaded&tab=2#top", "http://localhost:14320",
       "http://localhost:14320/portfolio?tab=2#top", "http://localhost:14320"},
      {"/markets", "http://127.0.0.1:9000/base//", "http://127.0.0.1:9000/base/markets",
       "http://127.0.0.1:9000/base"},
  };
  for (const Case& c : cases) {
    CleanEnv clean;
    clean.env.set("ZVK_DESKTOP_WEB_URL", c.web_env);
    DesktopState state = state_with_route(c.last_route);
    Result<DesktopInfo> info = desktop_info(state);
    ASSERT_TRUE(info.ok()) << c.last_route;
    EXPECT_EQ(info->webUrl, c.want_web_url) << c.last_route << " on " << c.web_env;
    EXPECT_EQ(info->apiUrl, c.want_api_url) << c.web_env;
  }
}

// Recovery counts as available while crash_supervisor_slot holds a handle; the relaunch variables
// pass through their readers, so +2 gives 2.
TEST(DesktopInfo, ReportsTheCrashSupervisorAndTheRelaunchVariables) {
  CleanEnv clean;
  clean.env.set("ZVK_DESKTOP_RECOVERED_FROM_CRASH", "1").set("ZVK_DESKTOP_CRASH_RECOVERY_ATTEMPT", "+2");
  DesktopState state(DesktopSettings{}, false);
  SpawnOptions stand_in;
  stand_in.argv = {"/bin/true"};
  // CrashSupervisorHandle takes a spawned process, so spawn must succeed before the handle can be
  // built.
  auto process = spawn(stand_in);
  ASSERT_TRUE(process.ok());
  *state.crash_supervisor_slot.lock().guard =
      CrashSupervisorHandle{std::move(process).value(), "/tmp/intent", "/tmp/history"};
  Result<DesktopInfo> info = desktop_info(state);
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->crashRecoveryAvailable);
  EXPECT_TRUE(info->recoveredFromCrash);
  EXPECT_EQ(info->crashRecoveryAttempt, 2u);

  // A poisoned slot makes desktop_info treat it as empty instead of failing.
  state.crash_supervisor_slot.poison_for_test();
  info = desktop_info(state);
  ASSERT_TRUE(info.ok()) << "a poisoned slot is no failure";
  EXPECT_FALSE(info->crashRecoveryAvailable);
}

TEST(DesktopInfo, FailsWithTheSettingsLockTextOrTheWebOriginSentence) {
  CleanEnv clean;
  DesktopState state(DesktopSettings{}, false);
  state.desktop_settings.poison_for_test();
  Result<DesktopInfo> info = desktop_info(state);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().sentence(), "Desktop settings lock is unavailable");
  // The other members stay usable.
  EXPECT_TRUE(state.crash_supervisor_slot.lock_or(kCrashSupervisorSlotUnavailable).ok());
  EXPECT_TRUE(state.watchdog_record.lock_or(kWatchdogRecordUnavailable).ok());

  // A fresh state is needed because the first one keeps its settings lock poisoned; here the
  // invalid web URL is the only failure left.
  DesktopState fresh(DesktopSettings{}, false);
  clean.env.set("ZVK_DESKTOP_WEB_URL", "two words");
  info = desktop_info(fresh);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().sentence(), "ZVK_DESKTOP_WEB_URL must be a valid URL");
}

}  // namespace
}  // namespace zvk

/*
 * Tests the desktop command table: the name matcher, the dispatcher driven through DesktopHarness,
 * and the argument readers the table uses. Matching compares exact bytes against a fixed list, and
 * a name's position in that list is both its enum value and its index into kDesktopCommands.
 * Dispatch leaves unknown names unhandled for the shell and refuses state commands until
 * DesktopState is registered. It also turns operation failures into JSON strings. The last test
 * pins the exact failure texts the page sees when a record or value argument cannot be read.
 */
#include "client/commands/command_table.h"
#include "context/command_grants.h"

#include <gtest/gtest.h>

#include <string>

#include "client/settings/settings_patch.h"
#include "client/state/desktop_state.h"
#include "context/builtin_origins.h"
#include "desktop_harness.h"
#include "shell/arguments.h"
#include "support/scoped_env.h"

namespace zvk {
namespace {

using testing::DesktopHarness;
using testing::ScopedEnv;

// The list order must match the enum: name i must match to enum value i, and kDesktopCommands at
// that index must be the same text. Adding a command means changing this list, the enum and the
// table together.
TEST(MatchDesktopCommand, KnowsExactlyTheTwentyTwoNames) {
  const std::string names[] = {
      "desktop_bootstrap",
      "desktop_info",
      "desktop_settings_get",
      "desktop_settings_set",
      "desktop_tray_menu_state",
      "desktop_tray_menu_toggle",
      "desktop_tray_set_tooltip",
      "desktop_window_open",
      "desktop_window_hide_to_tray",
      "desktop_window_quit",
      "desktop_browser_open_url",
      "desktop_update_check",
      "desktop_update_install",
      "desktop_login_start_browser_login",
      "desktop_runtime_watchdog_ping",
      "desktop_navigation_update",
      "desktop_notification_show",
      "desktop_engine_identity",
      "desktop_engine_seed",
      "desktop_engine_wake",
      "desktop_engine_power",
      "desktop_engine_session_changed",
  };
  // Fails at compile time if the number of names here differs from kDesktopCommandCount.
  static_assert(std::size(names) == kDesktopCommandCount);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    std::optional<DesktopCommand> command = match_desktop_command(names[i]);
    ASSERT_TRUE(command.has_value()) << names[i];
    EXPECT_EQ(static_cast<std::size_t>(*command), i) << names[i];
    EXPECT_EQ(kDesktopCommands[static_cast<std::size_t>(*command)], names[i]);
  }
}

TEST(MatchDesktopCommand, ComparesWholeBytesExactly) {
  // Each near miss differs by case, by one byte added or dropped at either end, by a separator or
  // by an embedded NUL. The 13-byte string keeps its NUL, which a C-string comparison would stop
  // at and wrongly match. Any prefix, case-folding or trimming match fails here.
  const std::string near_misses[] = {
      "desktop_info ",
      " desktop_info",
      "Desktop_info",
      "DESKTOP_INFO",
      "desktop_inf",
      "desktop_infos",
      "",
      "desktop_",
      "desktop_info\n",
      std::string("desktop_info\0", 13),
      "desktop-info",
      "desktop_settings_gex",
      "desktop_window_quiT",
      "desktop_engine_wakes",
      "plugin:window|show",
  };
  for (const std::string& name : near_misses) {
    EXPECT_FALSE(match_desktop_command(name).has_value()) << "name: \"" << name << "\"";
  }
}

// Unhandled means the dispatcher returned false and never answered the reply, leaving the call to
// the shell.
TEST(DispatchDesktopCommand, LeavesUnknownNamesToTheShellUnanswered) {
  DesktopHarness harness;
  for (const char* name : {"Desktop_info", "desktop_inf", "desktop_info "}) {
    DesktopHarness::Outcome outcome = harness.call(name);
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_FALSE(outcome.reply.has_value()) << name;
  }
}

// Both commands read the managed DesktopState, so with none registered the reply is the shell's
// unmanaged-argument text for argument `state`, sent as a JSON string.
TEST(DispatchDesktopCommand, RejectsAStateCommandBeforeTheStateIsRegistered) {
  DesktopHarness harness;
  for (const char* name : {"desktop_info", "desktop_bootstrap"}) {
    DesktopHarness::Outcome outcome = harness.call(name);
    ASSERT_TRUE(outcome.handled) << name;
    ASSERT_TRUE(outcome.reply.has_value()) << name;
    EXPECT_FALSE(outcome.reply->ok);
    EXPECT_EQ(outcome.reply->failure, nlohmann::json(shell::unmanaged_argument_text(
                                          name, "state", "zvk_quorvel_desktop::DesktopState")));
  }
}

TEST(DispatchDesktopCommand, AnswersInfoAndBootstrapWithTheSameCompactRecord) {
  ScopedEnv env;
  env.set("ZVK_DESKTOP_WEB_URL", "http://localhost:14320/")
      .set("ZVK_DESKTOP_API_URL", std::nullopt)
      .set("ZVK_DESKTOP_RECOVERED_FROM_CRASH", "1")
      .set("ZVK_DESKTOP_CRASH_RECOVERY_ATTEMPT", "3");
  DesktopHarness harness;
  DesktopSettings settings;
  settings.lastRoute = "/portfolio";
  // Registering the state is what lets both commands read it; until then they are refused as in
  // the test above.
  ASSERT_TRUE(register_desktop_state(harness.app(), std::make_shared<DesktopState>(settings, false)));
  const std::string want =
      R"({"available":true,"platform":"windows","webUrl":"http://localhost:14320/portfolio",)"
      R"("apiUrl":"http://localhost:14320","crashRecoveryAvailable":false,"recoveredFromCrash":true,)"
      R"("crashRecoveryAttempt":3})";
  // Both names must give the identical compact record.
  for (const char* name : {"desktop_info", "desktop_bootstrap"}) {
    DesktopHarness::Outcome outcome = harness.call(name);
    ASSERT_TRUE(outcome.handled && outcome.reply.has_value()) << name;
    ASSERT_TRUE(outcome.reply->ok) << outcome.reply->failure.dump();
    EXPECT_EQ(outcome.reply->success_json, want) << name;
  }
}

TEST(DispatchDesktopCommand, SendsAnOperationFailureAsAJsonString) {
  ScopedEnv env;
  // An ftp web URL is rejected when the record is built, so desktop_info fails with the validation
  // message as its failure string.
  env.set("ZVK_DESKTOP_WEB_URL", "ftp://localhost");
  DesktopHarness harness;
  ASSERT_TRUE(
      register_desktop_state(harness.app(), std::make_shared<DesktopState>(DesktopSettings{}, false)));
  DesktopHarness::Outcome outcome = harness.call("desktop_info");
  ASSERT_TRUE(outcome.reply.has_value());
  EXPECT_FALSE(outcome.reply->ok);
  EXPECT_EQ(outcome.reply->failure,
            nlohmann::json(
                "ZVK_DESKTOP_WEB_URL must use https outside debug builds except for loopback validation"));

  // poison_for_test makes the settings lock unavailable, so bootstrap fails with the lock message
  // instead of building the record.
  desktop_state(harness.app()).value()->desktop_settings.poison_for_test();
  outcome = harness.call("desktop_bootstrap");
  ASSERT_TRUE(outcome.reply.has_value());
  EXPECT_EQ(outcome.reply->failure, nlohmann::json("Desktop settings lock is unavailable"));
}

// The arguments as the command table reads them: the shell's named-argument reader around the client's
// record readers, with the texts the page sees.
TEST(CommandArguments, ReadRecordsAndValuesWithTheExactFailureTexts) {
  DesktopHarness harness;
  // The call has an empty page URL and a null reply callback; only the argument readers use it, so
  // nothing is ever answered.
  auto call_with = [&](const std::string& command, shell::Payload payload) {
    return shell::CommandCall{command, std::move(payload), shell::CallOrigin{"main", "main", ""},
                              harness.app(), shell::Reply(command, nullptr)};
  };
  // Reads the `patch` argument through the shell's named-argument reader, with
  // decode_settings_patch turning the JSON value into the record.
  auto patch_of = [&](shell::Payload payload) -> Result<DesktopSettingsPatch> {
    return shell::arg_record<DesktopSettingsPatch>(call_with("desktop_settings_set", std::move(payload)),
                                                   "patch", decode_settings_patch);
  };
  struct Case {
    const char* name;
    shell::Payload payload;
    std::optional<DesktopSettingsPatch> want;
    std::string want_error;
  };
  const std::string prefix = "invalid args `patch` for command `desktop_settings_set`: ";
  // A patch may be a three-element array in field order or an object; nulls and absent members
  // become nullopt, and extra object members are ignored. An array must have exactly three
  // elements. A missing key, a null payload or a bytes payload all fail before any decoding.
  const Case cases[] = {
      {"array", nlohmann::json::parse(R"({"patch":[true,null,false]})"),
       DesktopSettingsPatch{true, std::nullopt, false}, ""},
      {"object, other member ignored", nlohmann::json::parse(R"({"patch":{"closeToTray":false,"other":1}})"),
       DesktopSettingsPatch{std::nullopt, std::nullopt, false}, ""},
      {"short array", nlohmann::json::parse(R"({"patch":[true]})"), std::nullopt,
       prefix + "invalid length 1, expected struct DesktopSettingsPatch with 3 elements"},
      {"empty array", nlohmann::json::parse(R"({"patch":[]})"), std::nullopt,
       prefix + "invalid length 0, expected struct DesktopSettingsPatch with 3 elements"},
      {"long array", nlohmann::json::parse(R"({"patch":[true,null,false,true]})"), std::nullopt,
       prefix + "invalid length 4, expected fewer elements in array"},
      {"wrong kind", nlohmann::json::parse(R"({"patch":"x"})"), std::nullopt,
       prefix + "invalid type: string \"x\", expected struct DesktopSettingsPatch"},
      {"wrong field kind", nlohmann::json::parse(R"({"patch":{"closeToTray":"yes"}})"), std::nullopt,
       prefix + "invalid type: string \"yes\", expected a boolean"},
      {"missing key", nlohmann::json::parse(R"({"other":{}})"), std::nullopt,
       prefix + "command desktop_settings_set missing required key patch"},
      {"no payload", nlohmann::json(), std::nullopt,
       prefix + "command desktop_settings_set missing required key patch"},
      {"bytes", shell::Bytes{1, 2}, std::nullopt,
       prefix + "command desktop_settings_set expected a value for key patch but the IPC call used a bytes "
                "payload"},
  };
  for (const Case& c : cases) {
    Result<DesktopSettingsPatch> patch = patch_of(c.payload);
    // A case with a wanted patch must decode to exactly that patch; any other case must fail with
    // exactly the wanted sentence.
    if (c.want) {
      ASSERT_TRUE(patch.ok()) << c.name << ": " << patch.error().sentence();
      EXPECT_EQ(*patch, *c.want) << c.name;
    } else {
      ASSERT_FALSE(patch.ok()) << c.name;
      EXPECT_EQ(patch.error().sentence(), c.want_error) << c.name;
    }
  }

  // The plain string reader uses the same prefix and type wording as the record reader.
  Result<std::string> url =
      shell::arg_string(call_with("desktop_browser_open_url", nlohmann::json{{"url", 5}}), "url");
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error().sentence(),
            "invalid args `url` for command `desktop_browser_open_url`: invalid type: integer 5, expected a "
            "string");
  // The optional string reader treats an absent key and a null alike as no value; that is how the
  // tooltip command clears the tooltip.
  for (const char* payload : {R"({})", R"({"text":null})"}) {
    Result<std::optional<std::string>> text = shell::arg_optional_string(
        call_with("desktop_tray_set_tooltip", nlohmann::json::parse(payload)), "text");
    ASSERT_TRUE(text.ok()) << payload;
    EXPECT_FALSE(text->has_value()) << payload;
  }
}

}  // namespace
}  // namespace zvk

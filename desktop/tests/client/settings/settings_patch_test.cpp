/*
 * Tests the two halves of settings patches. patch_desktop_settings applies the optional fields of
 * a DesktopSettingsPatch to settings in place. decode_settings_patch reads a patch from parsed
 * JSON and gives either the patch or an error, whose sentence is checked word for word.
 */
#include "client/settings/settings_patch.h"

#include <gtest/gtest.h>

namespace zvk {
namespace {

// A patch's three optionals are, in order, startWithWindows, startMinimized and closeToTray; an
// empty one leaves its field alone, and the route is never touched. After a patch, startMinimized
// is true only if startWithWindows is. An empty patch still keeps a pair that breaks this rule, as
// a file may hold one.
TEST(SettingsPatchTest, StartMinimizedHoldsOnlyWhileStartWithWindowsIsOn) {
  using P = DesktopSettingsPatch;
  struct Case {
    const char* what;
    DesktopSettings before;
    P patch;
    DesktopSettings want;
  };
  const Case cases[] = {
      {"turning start at login off clears start minimized",
       {true, true, true, "/r"},
       P{false, {}, {}},
       {false, false, true, "/r"}},
      {"start minimized without start at login stays off",
       {false, false, true, "/r"},
       P{{}, true, {}},
       {false, false, true, "/r"}},
      {"both on", {false, false, true, "/r"}, P{true, true, {}}, {true, true, true, "/r"}},
      {"start at login off wins over start minimized on",
       {true, true, true, "/r"},
       P{false, true, {}},
       {false, false, true, "/r"}},
      {"start minimized follows the switch as it now stands",
       {true, false, true, "/r"},
       P{{}, true, {}},
       {true, true, true, "/r"}},
      {"start minimized off", {true, true, true, "/r"}, P{{}, false, {}}, {true, false, true, "/r"}},
      {"close to tray alone", {true, true, true, "/r"}, P{{}, {}, false}, {true, true, false, "/r"}},
      {"an empty patch changes nothing, a file's inconsistent pair included",
       {false, true, true, "/r"},
       P{},
       {false, true, true, "/r"}},
      {"start at login on keeps start minimized",
       {true, true, false, "/r"},
       P{true, {}, {}},
       {true, true, false, "/r"}},
  };
  // Each case patches a copy of its before value, so the cases do not affect one another.
  for (const auto& c : cases) {
    DesktopSettings settings = c.before;
    patch_desktop_settings(settings, c.patch);
    EXPECT_EQ(settings, c.want) << c.what;
  }
}

TEST(SettingsPatchTest, ReadsTheObjectAndTheArrayForm) {
  using P = DesktopSettingsPatch;
  struct Case {
    const char* json;
    std::optional<P> want;
    const char* error;
  };
  // Unknown keys are ignored and key case matters, so StartMinimized is skipped. A null field
  // reads as absent. The array form needs exactly three elements, each a boolean or null, and the
  // error differs for short and long arrays.
  const Case cases[] = {
      {R"({"startWithWindows":true})", P{true, {}, {}}, ""},
      {R"({"closeToTray":false,"other":"x","StartMinimized":true})", P{{}, {}, false}, ""},
      {R"({"startWithWindows":null,"startMinimized":false})", P{{}, false, {}}, ""},
      {R"({})", P{}, ""},
      {R"([true,null,false])", P{true, {}, false}, ""},
      {R"({"closeToTray":"yes"})", std::nullopt, "invalid type: string \"yes\", expected a boolean"},
      {R"([true])", std::nullopt, "invalid length 1, expected struct DesktopSettingsPatch with 3 elements"},
      {R"([true,false])", std::nullopt,
       "invalid length 2, expected struct DesktopSettingsPatch with 3 elements"},
      {R"([true,false,true,null])", std::nullopt, "invalid length 4, expected fewer elements in array"},
      {R"("patch")", std::nullopt, "invalid type: string \"patch\", expected struct DesktopSettingsPatch"},
      {R"(null)", std::nullopt, "invalid type: null, expected struct DesktopSettingsPatch"},
      {R"(true)", std::nullopt, "invalid type: boolean true, expected struct DesktopSettingsPatch"},
  };
  for (const auto& c : cases) {
    // nlohmann::json::parse turns each literal into a JSON value first, so only the decoder's own
    // refusals reach the error check.
    auto patch = decode_settings_patch(nlohmann::json::parse(c.json));
    if (c.want) {
      ASSERT_TRUE(patch) << c.json << ": " << patch.error().sentence();
      EXPECT_EQ(*patch, *c.want) << c.json;
    } else {
      ASSERT_FALSE(patch) << c.json;
      EXPECT_EQ(patch.error().sentence(), c.error) << c.json;
    }
  }
}

}  // namespace
}  // namespace zvk

/*
 * Checks RecordReader, which reads a JSON value into a record field by field, against a table of
 * inputs and exact outcomes. Each record function declares its fields in order with field or
 * field_or, calls finish, and only then builds a one-line summary; the test compares that summary,
 * or the error sentence, with the table. Rows cover both accepted forms, an object keyed by exact
 * member names and an array with one element per field in declared order, together with wrong
 * kinds, missing fields, length errors and unsigned integer limits. Two smaller tests check the
 * blank values given after a failure and describe_json_value.
 */
#include "support/record_reader.h"

#include "support/json_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace zvk {
namespace {

using nlohmann::json;

// The records of the client, decoded as their modules do; each gives a one-line summary of the decoded
// record so that a table can state the expected outcome.

std::string show(const std::optional<bool>& v) {
  // An empty optional prints "none", so an absent or null field can be told apart from false or an
  // empty string in a summary.
  return v ? (*v ? "true" : "false") : "none";
}
std::string show(const std::optional<std::string>& v) {
  return v ? *v : "none";
}
std::string show(bool v) {
  return v ? "true" : "false";
}
template <typename T>
std::string show(const std::vector<T>& items) {
  std::ostringstream out;
  out << "[";
  for (std::size_t i = 0; i < items.size(); ++i)
    out << (i ? "," : "") << items[i];
  out << "]";
  return out.str();
}

Result<std::string> desktop_settings_patch(const json& v) {
  // The first text completes type errors for a value that is neither object nor array ("expected
  // struct DesktopSettingsPatch"); the second completes length errors for a short array.
  RecordReader r(v, "struct DesktopSettingsPatch", "struct DesktopSettingsPatch with 3 elements");
  // Names must match exactly, so "CloseToTray" or "closetotray" is passed over as an unknown
  // member and the field stays none.
  const auto start_with_windows = r.field<std::optional<bool>>("startWithWindows");
  const auto start_minimized = r.field<std::optional<bool>>("startMinimized");
  const auto close_to_tray = r.field<std::optional<bool>>("closeToTray");
  // finish gives the first failure met while reading, and ZVK_TRY makes that error this function's
  // result, so the summary below is built only when every field was read.
  ZVK_TRY(r.finish());
  return show(start_with_windows) + " " + show(start_minimized) + " " + show(close_to_tray);
}

Result<std::string> desktop_notification(const json& v) {
  RecordReader r(v, "struct DesktopNotification", "struct DesktopNotification with 2 elements");
  // A plain field<T> is required: absent gives "missing field `title`", and null is a type error
  // rather than none.
  const auto title = r.field<std::string>("title");
  const auto body = r.field<std::string>("body");
  ZVK_TRY(r.finish());
  return title + " " + body;
}

Result<std::string> desktop_runtime_watchdog_ping(const json& v) {
  RecordReader r(v, "struct DesktopRuntimeWatchdogPing", "struct DesktopRuntimeWatchdogPing with 5 elements");
  // With a default and an optional type, active may be absent or null and both read as none.
  const auto active = r.field_or<std::optional<bool>>("active", std::nullopt);
  const auto profile_ids = r.field<std::vector<std::string>>("profileIds");
  const auto route = r.field<std::string>("route");
  const auto visible = r.field<bool>("visible");
  const auto online = r.field<bool>("online");
  ZVK_TRY(r.finish());
  return show(active) + " " + show(profile_ids) + " " + route + " " + show(visible) + " " + show(online);
}

Result<std::string> engine_identity(const json& v) {
  RecordReader r(v, "struct EngineIdentity", "struct EngineIdentity with 2 elements");
  const auto device_id = r.field<std::string>("deviceId");
  const auto session_id = r.field<std::string>("sessionId");
  ZVK_TRY(r.finish());
  return device_id + " " + session_id;
}

Result<std::string> desktop_settings(const json& v) {
  RecordReader r(v, "struct DesktopSettings", "struct DesktopSettings with 4 elements");
  const auto start_with_windows = r.field<bool>("startWithWindows");
  const auto start_minimized = r.field<bool>("startMinimized");
  const auto close_to_tray = r.field<bool>("closeToTray");
  // The default applies only when lastRoute is absent, or when the array stops after three
  // elements; an explicit null is still refused, since the type is a plain string.
  const auto last_route = r.field_or<std::string>("lastRoute", "/trade");
  ZVK_TRY(r.finish());
  return show(start_with_windows) + " " + show(start_minimized) + " " + show(close_to_tray) + " " +
         last_route;
}

Result<std::string> manifest(const json& v) {
  RecordReader r(v, "struct Manifest", "struct Manifest with 5 elements");
  // A u64 field takes 0 up to 18446744073709551615, and -0 as 0; a number with a fraction or
  // exponent, a negative value, a string, or a number past the maximum, which parsing turns into
  // floating point, is refused.
  const auto manifest_version = r.field<std::uint64_t>("manifestVersion");
  const auto file = r.field<std::string>("file");
  const auto sha256 = r.field<std::string>("sha256");
  const auto bytes = r.field<std::uint64_t>("bytes");
  // Absent or null both give none, so an array of four elements also passes with no signature.
  const auto signature = r.field_or<std::optional<std::string>>("signature", std::nullopt);
  ZVK_TRY(r.finish());
  return std::to_string(manifest_version) + " " + file + " " + sha256 + " " + std::to_string(bytes) + " " +
         show(signature);
}

Result<std::string> restart_history(const json& v) {
  RecordReader r(v, "struct RestartHistory", "struct RestartHistory with 1 element");
  // Each element must itself be a u64, so one negative or fractional entry fails the whole record.
  const auto restart_timestamps = r.field<std::vector<std::uint64_t>>("restart_timestamps");
  ZVK_TRY(r.finish());
  return show(restart_timestamps);
}

Result<std::string> login_poll(const json& v) {
  RecordReader r(v, "struct DesktopLoginPollApiResponse",
                 "struct DesktopLoginPollApiResponse with 2 elements");
  const auto status = r.field<std::string>("status");
  // Optional without a default: a missing member reads as none, but in array form the element must
  // be there, so ["pending"] fails with length 1.
  const auto error = r.field<std::optional<std::string>>("error");
  ZVK_TRY(r.finish());
  return status + " " + show(error);
}

// A record with a field of any JSON value (as the engine's wake argument is taken).
Result<std::string> any_value(const json& v) {
  RecordReader r(v, "struct Wake", "struct Wake with 1 element");
  // field<json> takes any value, null included, without a kind check, yet stays required, so {}
  // gives missing field.
  const auto wake = r.field<json>("wake");
  ZVK_TRY(r.finish());
  // dump writes object members in sorted key order, which is why {"b":...,"a":...} comes back with
  // "a" first.
  return wake.dump();
}

struct Case {
  const char* record;
  // The record function under test; record only labels a failing row.
  std::function<Result<std::string>(const json&)> read;
  const char* input;
  const char* want;  // the summary of the record, or the error sentence
};

// Each input must parse as JSON first, so every outcome in want comes from the record reader and
// not from the parser.
const Case kCases[] = {
    // Neither object nor array: the first expecting text.
    {"patch", desktop_settings_patch, "null", "invalid type: null, expected struct DesktopSettingsPatch"},
    {"patch", desktop_settings_patch, "true",
     "invalid type: boolean true, expected struct DesktopSettingsPatch"},
    {"patch", desktop_settings_patch, "\"x\"",
     "invalid type: string \"x\", expected struct DesktopSettingsPatch"},
    {"patch", desktop_settings_patch, "5", "invalid type: integer 5, expected struct DesktopSettingsPatch"},
    {"patch", desktop_settings_patch, "-5", "invalid type: integer -5, expected struct DesktopSettingsPatch"},
    {"patch", desktop_settings_patch, "1.5",
     "invalid type: floating point 1.5, expected struct DesktopSettingsPatch"},
    {"identity", engine_identity, "false", "invalid type: boolean false, expected struct EngineIdentity"},

    // Object form: exact names, others ignored, optional missing or null is none.
    {"patch", desktop_settings_patch, "{}", "none none none"},
    {"patch", desktop_settings_patch, R"({"closeToTray":false,"other":1})", "none none false"},
    {"patch", desktop_settings_patch, R"({"CloseToTray":false,"closetotray":true})", "none none none"},
    {"patch", desktop_settings_patch, R"({"startWithWindows":true,"startMinimized":null})", "true none none"},
    {"patch", desktop_settings_patch, R"({"closeToTray":"yes"})",
     "invalid type: string \"yes\", expected a boolean"},
    {"patch", desktop_settings_patch, R"({"closeToTray":"a\"b"})",
     "invalid type: string \"a\\\"b\", expected a boolean"},
    {"patch", desktop_settings_patch, R"({"closeToTray":{}})", "invalid type: a map, expected a boolean"},
    {"patch", desktop_settings_patch, R"({"closeToTray":[]})",
     "invalid type: a sequence, expected a boolean"},
    // Members are visited in byte order of their names: "closeToTray" comes before "startWithWindows".
    {"patch", desktop_settings_patch, R"({"startWithWindows":1,"closeToTray":"yes"})",
     "invalid type: string \"yes\", expected a boolean"},
    {"notification", desktop_notification, R"({"title":"t","body":"b"})", "t b"},
    {"notification", desktop_notification, R"({"title":"t"})", "missing field `body`"},
    {"notification", desktop_notification, "{}", "missing field `title`"},
    {"notification", desktop_notification, R"({"title":null,"body":"b"})",
     "invalid type: null, expected a string"},
    // A wrong kind is found while walking the members, before missing members are looked for.
    {"notification", desktop_notification, R"({"title":5})", "invalid type: integer 5, expected a string"},
    {"notification", desktop_notification, R"({"title":5,"body":true})",
     "invalid type: boolean true, expected a string"},
    {"identity", engine_identity, R"({"sessionId":"s","deviceId":"d","extra":[1]})", "d s"},
    {"ping", desktop_runtime_watchdog_ping, R"({"profileIds":[],"route":"/","visible":true,"online":false})",
     "none [] / true false"},
    {"ping", desktop_runtime_watchdog_ping,
     R"({"active":null,"profileIds":["a","b"],"route":"/x","visible":false,"online":true})",
     "none [a,b] /x false true"},
    {"ping", desktop_runtime_watchdog_ping,
     R"({"active":"x","profileIds":[],"route":"/","visible":true,"online":true})",
     "invalid type: string \"x\", expected a boolean"},
    {"ping", desktop_runtime_watchdog_ping, R"({"active":true,"route":"/"})", "missing field `profileIds`"},
    {"ping", desktop_runtime_watchdog_ping, R"({"profileIds":"a","route":"/","visible":true,"online":true})",
     "invalid type: string \"a\", expected a sequence"},
    {"ping", desktop_runtime_watchdog_ping,
     R"({"profileIds":["a",7],"route":"/","visible":true,"online":true})",
     "invalid type: integer 7, expected a string"},
    {"settings", desktop_settings, R"({"startWithWindows":true,"startMinimized":false,"closeToTray":true})",
     "true false true /trade"},
    {"settings", desktop_settings,
     R"({"startWithWindows":false,"startMinimized":true,"closeToTray":false,"lastRoute":"/x"})",
     "false true false /x"},
    {"settings", desktop_settings, R"({"lastRoute":"/x"})", "missing field `startWithWindows`"},
    {"settings", desktop_settings,
     R"({"startWithWindows":true,"startMinimized":false,"closeToTray":true,"lastRoute":null})",
     "invalid type: null, expected a string"},
    {"settings", desktop_settings, R"({"startWithWindows":"true","startMinimized":false,"closeToTray":1})",
     "invalid type: integer 1, expected a boolean"},
    {"poll", login_poll, R"({"status":"pending"})", "pending none"},
    {"poll", login_poll, R"({"status":"denied","error":"access_denied"})", "denied access_denied"},
    {"wake", any_value, R"({"wake":null})", "null"},
    {"wake", any_value, R"({"wake":{"b":[1,2.5],"a":"x"}})", R"({"a":"x","b":[1,2.5]})"},
    {"wake", any_value, "{}", "missing field `wake`"},

    // Array form: one element per field in declared order.
    {"patch", desktop_settings_patch, "[true,null,false]", "true none false"},
    {"patch", desktop_settings_patch, "[]",
     "invalid length 0, expected struct DesktopSettingsPatch with 3 elements"},
    {"patch", desktop_settings_patch, "[true]",
     "invalid length 1, expected struct DesktopSettingsPatch with 3 elements"},
    {"patch", desktop_settings_patch, "[true,null]",
     "invalid length 2, expected struct DesktopSettingsPatch with 3 elements"},
    {"patch", desktop_settings_patch, "[true,null,false,true]",
     "invalid length 4, expected fewer elements in array"},
    // Elements are decoded one by one: a wrong element before the end beats the length error...
    {"patch", desktop_settings_patch, "[5]", "invalid type: integer 5, expected a boolean"},
    {"patch", desktop_settings_patch, "[true,null,\"x\",1]",
     "invalid type: string \"x\", expected a boolean"},
    // ...and extra elements are only counted, never decoded.
    {"patch", desktop_settings_patch, "[true,null,false,\"x\"]",
     "invalid length 4, expected fewer elements in array"},
    {"notification", desktop_notification, "[\"t\",\"b\"]", "t b"},
    {"notification", desktop_notification, "[\"t\"]",
     "invalid length 1, expected struct DesktopNotification with 2 elements"},
    {"identity", engine_identity, "[\"d\",\"s\"]", "d s"},
    {"identity", engine_identity, "[]", "invalid length 0, expected struct EngineIdentity with 2 elements"},
    {"identity", engine_identity, "[\"d\",\"s\",\"x\"]",
     "invalid length 3, expected fewer elements in array"},
    // A leading field with a default is passed over by an empty array, which then reports 1.
    {"ping", desktop_runtime_watchdog_ping, "[]",
     "invalid length 1, expected struct DesktopRuntimeWatchdogPing with 5 elements"},
    {"ping", desktop_runtime_watchdog_ping, "[null]",
     "invalid length 1, expected struct DesktopRuntimeWatchdogPing with 5 elements"},
    {"ping", desktop_runtime_watchdog_ping, "[true,[\"a\"],\"/trade\"]",
     "invalid length 3, expected struct DesktopRuntimeWatchdogPing with 5 elements"},
    {"ping", desktop_runtime_watchdog_ping, "[true,[\"a\"],\"/trade\",true,false]",
     "true [a] /trade true false"},
    {"ping", desktop_runtime_watchdog_ping, "[true,[],\"/\",true,false,1]",
     "invalid length 6, expected fewer elements in array"},
    {"settings", desktop_settings, "[false,false,true]", "false false true /trade"},
    {"settings", desktop_settings, "[false,false,true,\"/x\"]", "false false true /x"},
    {"settings", desktop_settings, "[false,false]",
     "invalid length 2, expected struct DesktopSettings with 4 elements"},
    {"settings", desktop_settings, "[false,false,true,\"/x\",1]",
     "invalid length 5, expected fewer elements in array"},
    {"settings", desktop_settings, "[false,false,true,null]", "invalid type: null, expected a string"},
    {"poll", login_poll, "[\"pending\"]",
     "invalid length 1, expected struct DesktopLoginPollApiResponse with 2 elements"},
    {"poll", login_poll, "[\"pending\",null]", "pending none"},
    {"wake", any_value, "[[1]]", "[1]"},
    {"wake", any_value, "[]", "invalid length 0, expected struct Wake with 1 element"},

    // Unsigned integers.
    {"manifest", manifest, R"({"manifestVersion":1,"file":"f","sha256":"s","bytes":18446744073709551615})",
     "1 f s 18446744073709551615 none"},
    {"manifest", manifest, R"({"manifestVersion":1,"file":"f","sha256":"s","bytes":-0,"signature":"sig"})",
     "1 f s 0 sig"},
    {"manifest", manifest, R"({"manifestVersion":1.0,"file":"f","sha256":"s","bytes":1})",
     "invalid type: floating point 1.0, expected u64"},
    {"manifest", manifest, R"({"manifestVersion":1e0,"file":"f","sha256":"s","bytes":1})",
     "invalid type: floating point 1.0, expected u64"},
    {"manifest", manifest, R"({"manifestVersion":-1,"file":"f","sha256":"s","bytes":1})",
     "invalid value: integer -1, expected u64"},
    {"manifest", manifest, R"({"manifestVersion":"1","file":"f","sha256":"s","bytes":1})",
     "invalid type: string \"1\", expected u64"},
    {"manifest", manifest, R"({"manifestVersion":1,"file":"f","sha256":"s","bytes":18446744073709551616})",
     "invalid type: floating point 1.8446744073709552e+19, expected u64"},
    {"manifest", manifest, R"({"manifestVersion":1,"bytes":1})", "missing field `file`"},
    {"manifest", manifest, R"({"manifestVersion":1,"file":"f","sha256":"s","bytes":1,"signature":5})",
     "invalid type: integer 5, expected a string"},
    {"manifest", manifest, R"([1,"f","s",5])", "1 f s 5 none"},
    {"manifest", manifest, R"([1,"f","s",5,null])", "1 f s 5 none"},
    {"manifest", manifest, R"([1,"f","s"])", "invalid length 3, expected struct Manifest with 5 elements"},
    {"manifest", manifest, R"([1,"f","s",5,"sig",6])", "invalid length 6, expected fewer elements in array"},
    {"history", restart_history, R"({"restart_timestamps":[100,160],"other":true})", "[100,160]"},
    {"history", restart_history, "[[100,160]]", "[100,160]"},
    {"history", restart_history, "[]", "invalid length 0, expected struct RestartHistory with 1 element"},
    {"history", restart_history, R"({"restart_timestamps":[1,-2]})",
     "invalid value: integer -2, expected u64"},
    {"history", restart_history, R"({"restart_timestamps":null})", "invalid type: null, expected a sequence"},
    {"history", restart_history, R"({"restart_timestamps":[1.5]})",
     "invalid type: floating point 1.5, expected u64"},
};

TEST(RecordReader, FollowsTheReadingRulesOfEveryRecord) {
  for (const auto& c : kCases) {
    auto value = read_json(c.input);
    ASSERT_TRUE(value.ok()) << c.input;
    auto got = c.read(*value);
    // Folding success and failure into one string lets a single want column hold either a summary
    // or an error sentence.
    const std::string outcome = got.ok() ? *got : got.error().sentence();
    EXPECT_EQ(outcome, c.want) << c.record << " " << c.input;
  }
}

TEST(RecordReader, GivesBlankValuesAfterAFailureSoNothingPartialIsUsed) {
  // The second element is an integer where sessionId expects a string.
  const json value = json::parse(R"(["d", 5])");
  RecordReader r(value, "struct EngineIdentity", "struct EngineIdentity with 2 elements");
  EXPECT_EQ(r.field<std::string>("deviceId"), "d");
  // After a failure, field gives a default-constructed value rather than a partly decoded one;
  // finish then reports the failure, so code using ZVK_TRY never gets to use these blanks.
  EXPECT_EQ(r.field<std::string>("sessionId"), "");
  EXPECT_FALSE(r.finish().ok());
}

TEST(RecordReader, DescribesValuesShortAndConsistently) {
  struct Case {
    json value;
    const char* want;
  };
  // Each case pairs a value with the short text used inside "invalid type: ..." sentences: strings
  // are quoted with escapes, and maps and sequences are named without their contents.
  const Case cases[] = {
      {"x", "string \"x\""},
      {"line\nbreak", "string \"line\\nbreak\""},
      {5, "integer 5"},
      {-5, "integer -5"},
      {1.5, "floating point 1.5"},
      {true, "boolean true"},
      {false, "boolean false"},
      {nullptr, "null"},
      {json::object(), "a map"},
      {json::array(), "a sequence"},
      {"\xFF", "string \"\xEF\xBF\xBD\""},  // a value built in memory may hold anything; still no throw
  };
  // The dump of the value tells which case failed.
  for (const auto& c : cases)
    EXPECT_EQ(describe_json_value(c.value), c.want) << c.value.dump();
}

}  // namespace
}  // namespace zvk

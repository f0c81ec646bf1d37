/*
 * Checks the JSON writers. RecordWriter collects named fields through chained field() calls and
 * writes them in the order given. write_json_compact, write_json_pretty and
 * write_json_replacing_invalid_utf8 write an nlohmann::json value. compact(), pretty() and the two
 * strict functions return a result that fails with a sentence on invalid UTF-8 instead of
 * throwing, while the replacing writer returns text directly. The last test reads written text
 * back with read_json to confirm that the writer and reader agree.
 */
#include "support/json_writer.h"

#include "support/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zvk {
namespace {

using namespace std::string_literals;
using nlohmann::json;
using nlohmann::ordered_json;

// Holds the four settings fields in the order the pretty test expects them in the file.
RecordWriter default_settings() {
  RecordWriter w;
  w.field("startWithWindows", false).field("startMinimized", false).field("closeToTray", true);
  w.field("lastRoute", "/trade");
  return w;
}

TEST(JsonWriter, PrettyFormIsTheSettingsFileForm) {
  auto text = default_settings().pretty();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\n"
            "  \"startWithWindows\": false,\n"
            "  \"startMinimized\": false,\n"
            "  \"closeToTray\": true,\n"
            "  \"lastRoute\": \"/trade\"\n"
            "}");
}

// Each nesting level indents two more spaces, while empty arrays and objects stay on one line as
// [] and {}. The inner json object comes out with "a" before "b" although it was built the other
// way round.
TEST(JsonWriter, PrettyFormNestsByTwoSpacesPerLevel) {
  RecordWriter w;
  w.field("list", std::vector<std::uint64_t>{1, 2})
      .field("empty", json::array())
      .field("none", json::object());
  w.field("inner", json{{"b", 1}, {"a", {true}}});
  EXPECT_EQ(*w.pretty(),
            "{\n"
            "  \"list\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"none\": {},\n"
            "  \"inner\": {\n"
            "    \"a\": [\n"
            "      true\n"
            "    ],\n"
            "    \"b\": 1\n"
            "  }\n"
            "}");
}

// RecordWriter keeps declaration order, while a plain json object is written in its keys' byte
// order, the order nlohmann::json keeps them in.
TEST(JsonWriter, RecordsKeepDeclaredOrderAndObjectValuesByteOrder) {
  RecordWriter info;
  info.field("available", true).field("platform", "windows").field("startWithWindows", false);
  info.field("startMinimized", false).field("closeToTray", true);
  EXPECT_EQ(
      *info.compact(),
      R"({"available":true,"platform":"windows","startWithWindows":false,"startMinimized":false,"closeToTray":true})");

  json value;
  value["startWithWindows"] = false;
  value["startMinimized"] = false;
  value["closeToTray"] = true;
  value["platform"] = "windows";
  value["available"] = true;
  EXPECT_EQ(
      *write_json_compact(value),
      R"({"available":true,"closeToTray":true,"platform":"windows","startMinimized":false,"startWithWindows":false})");

  // Byte order, not alphabetical or locale order: upper case first, non-ASCII last.
  const json mixed = {{"b", 1}, {"B", 2}, {"\xC3\xA9", 3}, {"a", 4}, {"_", 5}};
  EXPECT_EQ(*write_json_compact(mixed), "{\"B\":2,\"_\":5,\"a\":4,\"b\":1,\"\xC3\xA9\":3}");

  // An object value inside a record keeps its own byte order.
  RecordWriter reply;
  reply.field("id", std::uint64_t{7}).field("result", value).field("error", nullptr);
  EXPECT_EQ(
      *reply.compact(),
      R"({"id":7,"result":{"available":true,"closeToTray":true,"platform":"windows","startMinimized":false,"startWithWindows":false},"error":null})");
}

TEST(JsonWriter, EscapesStringsLikeStandardSerialisers) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"quote \" backslash \\ slash /", "\"quote \\\" backslash \\\\ slash /\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"\x01\x1f"s, "\"\\u0001\\u001f\""},
      {"\0"s, "\"\\u0000\""},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(*write_json_compact(json(c.in)), c.want) << c.in;
}

// A plain int, the 64-bit extremes and a 32-bit zero are all written as integers. An empty
// optional becomes null, and NaN and infinity, which JSON cannot express, are also written as
// null.
TEST(JsonWriter, WritesNumbersAndOptionalFields) {
  RecordWriter w;
  w.field("count", 3)
      .field("big", std::uint64_t{18446744073709551615ull})
      .field("negative", std::int64_t{-2});
  w.field("reloadCount", std::uint32_t{0});
  w.field("lastReloadRoute", std::optional<std::string>()).field("route", std::optional<std::string>("/x"));
  w.field("half", json(0.5))
      .field("nan", json(std::nan("")))
      .field("inf", json(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(
      *w.compact(),
      R"({"count":3,"big":18446744073709551615,"negative":-2,"reloadCount":0,"lastReloadRoute":null,"route":"/x","half":0.5,"nan":null,"inf":null})");
}

// The same invalid string is placed as a whole value, an array element, a nested member value and
// a member name. Each writer, including the ordered_json overload, must return an error rather
// than throw.
TEST(JsonWriter, RefusesInvalidUtf8AnywhereWithoutThrowing) {
  const std::string bad = "\xC3";
  const json values[] = {json(bad), json::array({"ok", bad}), json{{"k", {{"n", bad}}}}, json{{bad, 1}}};
  for (const auto& v : values) {
    auto compact = write_json_compact(v);
    ASSERT_FALSE(compact.ok());
    EXPECT_EQ(compact.error().sentence(), "JSON string is not valid UTF-8");
    EXPECT_FALSE(write_json_pretty(v).ok());
    EXPECT_FALSE(write_json_compact(ordered_json(v)).ok());
  }
  RecordWriter w;
  w.field("title", std::string("\xED\xA0\x80"));
  EXPECT_FALSE(w.compact().ok());
}

// Each invalid byte is replaced on its own, so a three-byte invalid run becomes three replacement
// characters. Valid text, including escapes, is written as the strict writers write it.
TEST(JsonWriter, ReplacingWriterWritesInvalidUtf8AsReplacementCharacters) {
  struct Case {
    json value;
    std::string want;
  };
  const Case cases[] = {
      {json("plain \u00e9 \n"), "\"plain \u00e9 \\n\""},
      {json("a\xC3"), "\"a\xEF\xBF\xBD\""},
      {json("\xED\xA0\x80z"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\""},
      {json::array({"ok", "\xFF"}), "[\"ok\",\"\xEF\xBF\xBD\"]"},
      {json{{"k\xC3", {{"n", 1}}}}, "{\"k\xEF\xBF\xBD\":{\"n\":1}}"},
  };
  // The failure message dumps with error_handler_t::ignore because nlohmann's default dump throws
  // on the invalid UTF-8 these cases hold.
  for (const auto& c : cases)
    EXPECT_EQ(write_json_replacing_invalid_utf8(c.value), c.want)
        << c.value.dump(-1, ' ', true, json::error_handler_t::ignore);
}

// The value holds the unsigned 64-bit maximum, a control character and an empty name, and both the
// compact and the pretty form must read back equal to it.
TEST(JsonWriter, WrittenTextReadsBackToTheSameValue) {
  const json value =
      json::parse(R"({"a":[1,-2,2.5,"x\u0001\u00e9",null,true,{"":{}}],"b":18446744073709551615})");
  for (const auto& text : {write_json_compact(value), write_json_pretty(value)}) {
    ASSERT_TRUE(text.ok());
    auto back = read_json(*text);
    ASSERT_TRUE(back.ok()) << *text;
    EXPECT_EQ(*back, value);
  }
}

}  // namespace
}  // namespace zvk

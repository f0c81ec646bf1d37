/*
 * Checks read_json, which parses exactly one strict JSON value from a byte string into an
 * nlohmann::json or returns an error whose sentence() names the fault and, where there is one, the
 * 1-based byte where it was found. Tables of texts drive most tests: accepted texts are compared
 * with the expected value, and refused texts with the exact sentence. Further tests cover number
 * kinds, duplicate member names per object and the nesting limit kJsonDepthLimit. JsonReadOptions
 * may let the last duplicate win, lower the depth bound or cap the count of values, and the cap is
 * reported through an out flag.
 */
#include "support/json_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zvk {
namespace {

using namespace std::string_literals;
using nlohmann::json;

TEST(JsonReader, ReadsExactlyOneValueWithJsonWhiteSpaceAround) {
  struct Case {
    std::string text;
    json want;
  };
  const Case cases[] = {
      {"{}", json::object()},
      {"[]", json::array()},
      {" \t\r\n[1, 2]\r\n\t ", json::array({1, 2})},
      {"null", nullptr},
      {"true", true},
      {"\"x\"", "x"},
      {"-0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"-9223372036854775808", INT64_MIN},
      {"{\"b\":1,\"a\":{\"c\":[null]}}", json{{"a", {{"c", {nullptr}}}}, {"b", 1}}},
      {"\"caf\xC3\xA9 \\u00e9 \\ud83d\\ude00\"", "caf\xC3\xA9 \xC3\xA9 \xF0\x9F\x98\x80"},
      {"\"a\\u0000b\"", "a\0b"s},
  };
  for (const auto& c : cases) {
    auto got = read_json(c.text);
    // ASSERT rather than EXPECT stops the case before a failed result is dereferenced on the next
    // line.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().sentence();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// An integer without a sign reads as unsigned and one with a minus as signed. Any fraction or
// exponent reads as float, even when the value is whole. 18446744073709551616 is one above the
// unsigned 64-bit maximum, so it falls back to float instead of failing.
TEST(JsonReader, KeepsNumberKinds) {
  EXPECT_TRUE(read_json("5")->is_number_unsigned());
  EXPECT_TRUE(read_json("-5")->is_number_integer());
  EXPECT_TRUE(read_json("5.0")->is_number_float());
  EXPECT_TRUE(read_json("5e0")->is_number_float());
  EXPECT_TRUE(read_json("18446744073709551616")->is_number_float());
}

// Every refusal is checked by its full sentence, so changing any wording of read_json's errors
// breaks this test.
TEST(JsonReader, RefusesAnythingButOneStrictValueWithOurSentences) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "JSON text ends before its value is complete"},
      {" \n", "JSON text ends before its value is complete"},
      {"[1,", "JSON text ends before its value is complete"},
      {"{\"a\":", "JSON text ends before its value is complete"},
      {"\"open", "JSON text ends before its value is complete"},
      {"\xEF\xBB\xBF{}", "JSON text begins with a byte-order mark"},
      {"{} x", "JSON value is followed by more text at byte 4"},
      {"{}{}", "JSON value is followed by more text at byte 3"},
      {"[1]\f", "JSON value is followed by more text at byte 4"},
      {"1 2", "JSON value is followed by more text at byte 3"},
      {"[1]\0"s, "JSON value is followed by more text at byte 4"},
      {"[1] \0[2"s, "JSON value is followed by more text at byte 5"},
      {"[1,\0 2]"s, "JSON syntax error at byte 4"},
      {"\0"s, "JSON syntax error at byte 1"},
      {"\"a\0b\""s, "JSON syntax error at byte 3"},
      {"[tru\0"s, "JSON syntax error at byte 5"},
      {"\xC2\xA0[1]", "JSON syntax error at byte 1"},  // U+00A0 is not JSON white space
      {"[1,]", "JSON syntax error at byte 4"},
      {"{\"a\" 1}", "JSON syntax error at byte 6"},
      {"{'a':1}", "JSON syntax error at byte 2"},
      {"// note\n1", "JSON syntax error at byte 1"},
      {"NaN", "JSON syntax error at byte 1"},
      {"\"tab\there\"", "JSON syntax error at byte 5"},
      {"\"\\ud800\"", "JSON syntax error at byte 8"},
      {"1e400", "JSON number is out of range at byte 5"},
      {"\"\xFF\"", "JSON text is not valid UTF-8"},
      {"[\"\xED\xA0\x80\"]", "JSON text is not valid UTF-8"},
      {"{\"a\":1,\"a\":1}", "JSON object names the member \"a\" twice"},
      {"{\"x\":[{\"k\\u00e9\":1,\"k\xC3\xA9\":2}]}", "JSON object names the member \"k\xC3\xA9\" twice"},
  };
  for (const auto& c : cases) {
    auto got = read_json(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().sentence(), c.error) << c.text;
  }
}

// Duplicate detection is per object: the three "a" members sit in three different objects, so the
// text is accepted.
TEST(JsonReader, SameNameInDifferentObjectsIsNoDuplicate) {
  auto got = read_json(R"([{"a":1},{"a":2,"b":{"a":3}}])");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)[1]["b"]["a"], 3);
}

// kJsonDepthLimit levels of arrays are accepted and one more is refused, and the sentence fixes
// the limit at 128. Objects count levels the same way as arrays.
TEST(JsonReader, NestsUpToTheDepthLimit) {
  const auto nested = [](std::size_t levels, char open, char close) {
    return std::string(levels, open) + std::string(levels, close);
  };
  EXPECT_TRUE(read_json(nested(kJsonDepthLimit, '[', ']')).ok());
  auto too_deep = read_json(nested(kJsonDepthLimit + 1, '[', ']'));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().sentence(), "JSON value nests deeper than 128 levels");

  // Builds kJsonDepthLimit + 1 nested objects, each holding the next under member "a", with a
  // final 1 before all the closing braces.
  std::string objects;
  for (std::size_t i = 0; i <= kJsonDepthLimit; ++i)
    objects += "{\"a\":";
  objects += "1" + std::string(kJsonDepthLimit + 1, '}');
  EXPECT_EQ(read_json(objects).error().sentence(), "JSON value nests deeper than 128 levels");

  // Far beyond the limit: refused without exhausting the stack.
  EXPECT_FALSE(read_json(nested(1'000'000, '[', ']')).ok());
}

// Options are given as duplicate policy, depth limit, then value limit. Values counted include
// containers and scalars but not member names: {"a":[1]} holds the object, the array and 1, three
// values, so a limit of 3 accepts it and [1,2] makes four. A lone scalar already exceeds a limit
// of 0. With LastCounts the later member's value replaces the earlier one's.
TEST(JsonReader, OptionsLetTheLastOfTwoMembersCountAndBoundDepthAndValues) {
  using Duplicates = JsonReadOptions::DuplicateMembers;
  struct Case {
    std::string what;
    JsonReadOptions options;
    std::string text;
    std::optional<std::string> read;  // the compact form of what is read, none when refused
    std::string failure;
    bool too_many_values = false;
  };
  const Case cases[] = {
      {"the last member counts",
       {Duplicates::LastCounts},
       R"({"a":1,"b":2,"a":[3]})",
       R"({"a":[3],"b":2})",
       ""},
      {"also in nested objects",
       {Duplicates::LastCounts},
       R"([{"a":{"a":1,"a":2}}])",
       R"([{"a":{"a":2}}])",
       ""},
      {"refused by default",
       {},
       R"({"a":1,"a":2})",
       std::nullopt,
       R"(JSON object names the member "a" twice)"},
      {"fewer levels", {Duplicates::Refuse, 2}, "[[1]]", "[[1]]", ""},
      {"one level more",
       {Duplicates::Refuse, 2},
       "[[[1]]]",
       std::nullopt,
       "JSON value nests deeper than 2 levels"},
      {"the most values", {Duplicates::Refuse, kJsonDepthLimit, 3}, R"({"a":[1]})", R"({"a":[1]})", ""},
      {"one value more",
       {Duplicates::Refuse, kJsonDepthLimit, 3},
       R"({"a":[1,2]})",
       std::nullopt,
       "JSON text holds more than 3 values",
       true},
      {"a scalar counts",
       {Duplicates::Refuse, kJsonDepthLimit, 0},
       "1",
       std::nullopt,
       "JSON text holds more than 0 values",
       true},
  };
  for (const auto& c : cases) {
    // Starting the flag at the opposite of the expected answer makes a reader that leaves it
    // untouched fail the check.
    bool too_many = !c.too_many_values;  // the reader must set it either way
    auto got = read_json(c.text, c.options, &too_many);
    EXPECT_EQ(too_many, c.too_many_values) << c.what;
    if (c.read) {
      ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().sentence();
      EXPECT_EQ(got->dump(), *c.read) << c.what;
    } else {
      ASSERT_FALSE(got.ok()) << c.what;
      EXPECT_EQ(got.error().sentence(), c.failure) << c.what;
    }
  }
}

}  // namespace
}  // namespace zvk

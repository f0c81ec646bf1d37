/*
 * Checks that read_engine_json accepts and rejects the same texts as nlohmann's parser, and reads
 * them to the same values, both on fixed texts and on random texts with one byte changed. It also
 * checks the reader's own extra rules: a cap on the number of values, a depth limit, no byte-order
 * mark, and the last value winning for a name given twice. The writer tests require
 * engine_line_text to equal write_json_compact and dump() plus a line feed, and both writers must
 * refuse strings that are not UTF-8. same() compares values with exact types and exact float bits;
 * show() makes failing texts printable.
 */
#include "engine/protocol/engine_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine/protocol/engine_messages.h"
#include "support/json_writer.h"

namespace zvk {
namespace {

using Json = nlohmann::json;

// Equal values of the same JSON types all the way down (an unsigned 1 and a signed 1 compare equal).
bool same(const Json& a, const Json& b) {
  // Comparing types first catches a signed against an unsigned number, which == would call equal.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Object members are stored sorted by name, so walking both objects side by side compares name
    // with name.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !same(ia.value(), ib.value())) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  if (a.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    // Comparing the bits tells -0.0 from 0.0, which == calls equal.
    return std::memcmp(&x, &y, sizeof x) == 0;
  }
  return a == b;
}

// What nlohmann's own parser makes of the text: the reference for the engine's reader.
std::optional<Json> reference_read(std::string_view text) {
  // With exceptions off, a parse error gives a discarded value instead of throwing.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string show(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // Printable ASCII is kept as it is; any other byte, NUL included, is shown as \xHH so failure
    // messages stay readable.
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

void expect_reads_as_nlohmann(std::string_view text) {
  auto ours = read_engine_json(text);
  auto theirs = reference_read(text);
  // Both readers must accept or both must refuse; when both accept, the values must match by
  // same().
  ASSERT_EQ(ours.has_value(), theirs.has_value()) << show(text);
  if (ours) {
    EXPECT_TRUE(same(*ours, *theirs)) << show(text) << ": " << ours->dump() << " vs " << theirs->dump();
  }
}

TEST(EngineJsonTest, ReadsEveryTextAsNlohmannsParserDoes) {
  using namespace std::string_literals;
  // The texts cover leading zeros, lone signs and dots, numbers too large for 64 bits or for a
  // double, lone and reversed surrogate escapes, raw control characters, bytes that are not UTF-8,
  // and broken or trailing structure. The ""s literals keep their embedded NUL, which a plain
  // char* would cut off.
  const std::string texts[] = {
      "",
      " ",
      "null",
      "true",
      "false",
      "nul",
      "truex",
      "nulll",
      "0",
      "-0",
      "01",
      "-01",
      "-",
      "+1",
      "1.",
      ".5",
      "1e",
      "1e+",
      "1E5",
      "1e-0",
      "-1.5e-3",
      "0.1",
      "-0.0",
      "1e400",
      "-1e400",
      "1e-400",
      "5e-324",
      "1.7976931348623157e308",
      "2.2250738585072014e-308",
      "18446744073709551615",
      "18446744073709551616",
      "9223372036854775807",
      "-9223372036854775808",
      "-9223372036854775809",
      "123456789012345678901234567890",
      "Infinity",
      "NaN",
      "-Infinity",
      R"("")",
      R"("a\u0000b")",
      R"("\uD83D\uDE00")",
      R"("\ud83d\ude00")",
      R"("\uD83D")",
      R"("\uDE00")",
      R"("\uD83Dx")",
      R"("\uD83D\u0041")",
      R"("\uD83D\uD83D")",
      R"("\x")",
      R"("\u12")",
      R"("\u12G4")",
      R"("\u00e9\u00C9")",
      R"("\"\\\/\b\f\n\r\t")",
      "\"\xC3\xA9\"",
      "\"\xF0\x9F\x98\x80\"",
      "\"\t\"",
      "\"\n\"",
      "\"\x7F\"",
      "\"\xFF\"",
      "\"\xED\xA0\x80\"",
      "\"\xC0\xAF\"",
      "\"\xC3\"",
      "\"a\0b\""s,
      "\0"s,
      "[]",
      "[1,]",
      "[,1]",
      "[1 2]",
      "[1,,2]",
      "[1]]",
      "[[[]]]",
      "{}",
      R"({"a":1,})",
      R"({"a" 1})",
      R"({1:2})",
      R"({"a":1,"a":2})",
      R"({"b":1,"a":[true,{"c":null}]})",
      R"({"":""})",
      R"({"a":})",
      R"({"a"})",
      R"({,})",
      " \r\n\t{} \r\n\t",
      "{}x",
      "{} {}",
      "\f1",
      "\v1",
      "1 2",
      "\"unterminated",
      R"(["a",)",
      "[",
      "{",
      R"({"type":"reply","id":"shell-1","ok":true,"result":{"deviceId":"d"}})",
      R"( { "type" : "request" , "id" : "e" , "method" : "m" , "params" : [ 1 , -2.5e3 , "x" ] } )",
  };
  for (const auto& text : texts)
    expect_reads_as_nlohmann(text);
}

// An array of `elements` copies of `element` (each one value when it is a scalar or an empty container).
std::string array_of(std::size_t elements, const std::string& element) {
  // When the element is a scalar, the text holds elements + 1 values. For example, array_of(3,
  // "0") is [0,0,0], which is 4 values.
  std::string text = "[";
  for (std::size_t i = 0; i < elements; ++i)
    text += (i == 0 ? "" : ",") + element;
  return text + "]";
}

TEST(EngineJsonTest, ALineOfMoreValuesThanAnyMessageHoldsIsNotReadAndSaysSo) {
  struct Case {
    std::string what;
    std::string text;
    bool read;
  };
  // Counting values: array_of(max - 1, "0") is the array plus max - 1 zeros, exactly max, so it is
  // read. One more zero gives max + 1, which is refused. In the object cases, the object, the
  // array and max - 2 strings make max; the name "a" adds nothing to the count.
  const std::size_t max = kEngineJsonValuesMax;
  const Case cases[] = {
      {"the array and its elements at the most", array_of(max - 1, "0"), true},
      {"one value more", array_of(max, "0"), false},
      {"empty objects count as values", array_of(max, "{}"), false},
      {"members' values count", R"({"a":)" + array_of(max - 2, "\"x\"") + "}", true},
      {"members' values count, one more", R"({"a":)" + array_of(max - 1, "\"x\"") + "}", false},
  };
  for (const auto& c : cases) {
    // Starting from the wrong answer proves that the reader writes the flag both when it reads and
    // when it refuses.
    bool too_many = c.read;  // the opposite of what is expected: the reader must set it either way
    EXPECT_EQ(read_engine_json(c.text, &too_many).has_value(), c.read) << c.what;
    EXPECT_EQ(too_many, !c.read) << c.what;
  }
}

TEST(EngineJsonTest, AMemberNamedTwiceCountsWithItsLastValue) {
  // A later value replaces the earlier one whole. In the nested case, neither of the first
  // object's x members survives.
  const auto read = read_engine_json(R"({"id":"a","type":"reply","id":"b"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, Json::parse(R"({"id":"b","type":"reply"})"));
  const auto nested = read_engine_json(R"({"a":{"x":1,"x":[2]},"a":{"y":3}})");
  ASSERT_TRUE(nested);
  EXPECT_EQ(*nested, Json::parse(R"({"a":{"y":3}})"));
}

TEST(EngineJsonTest, RefusesWhatTheLineRulesRefuseBeyondNlohmann) {
  // A byte-order mark is not white space.
  EXPECT_FALSE(read_engine_json("\xEF\xBB\xBF{}"));
  // 127 levels are read, 128 are not.
  EXPECT_TRUE(read_engine_json(std::string(127, '[') + std::string(127, ']')));
  EXPECT_FALSE(read_engine_json(std::string(128, '[') + std::string(128, ']')));
  // Unclosed brackets are refused too, so the depth limit must apply before the text's end is
  // reached.
  EXPECT_FALSE(read_engine_json(std::string(100000, '[')));
  std::string objects;
  for (int i = 0; i < 127; ++i)
    objects += R"({"a":)";
  EXPECT_TRUE(read_engine_json(objects + "1" + std::string(127, '}')));
  // The extra outer object makes 128 levels, one more than the limit.
  EXPECT_FALSE(read_engine_json(R"({"a":)" + objects + "1" + std::string(128, '}')));
}

// A random JSON value of small depth, with the strings and numbers that are hard to get right.
Json random_value(std::mt19937_64& random, int depth) {
  // The pieces include quotes, backslashes, control characters, DEL and multi-byte sequences, so
  // strings exercise every escaping path.
  static const char* const pieces[] = {"a",
                                       "Z",
                                       " ",
                                       "\"",
                                       "\\",
                                       "/",
                                       "\b",
                                       "\f",
                                       "\n",
                                       "\r",
                                       "\t",
                                       "\x01",
                                       "\x1F",
                                       "\x7F",
                                       "\xC3\xA9",
                                       "\xE2\x80\xA8",
                                       "\xF0\x9F\x98\x80",
                                       "0"};
  auto text = [&] {
    std::string s;
    for (int n = static_cast<int>(random() % 6); n > 0; --n)
      s += pieces[random() % std::size(pieces)];
    return s;
  };
  // At depth 0 only the seven scalar cases can be drawn, which stops the recursion; above it,
  // arrays and objects are possible too.
  switch (random() % (depth > 0 ? 9 : 7)) {
    case 0:
      return nullptr;
    case 1:
      return random() % 2 == 0;
    case 2:
      return static_cast<std::int64_t>(random());
    case 3:
      // Shifting by a random amount spreads unsigned values across every magnitude, not just near
      // 2^64.
      return random() >> (random() % 64);
    case 4: {
      double d;
      std::uint64_t bits = random();
      std::memcpy(&d, &bits, sizeof d);
      // Random bits can form NaN or an infinity, which JSON text cannot hold; these are replaced
      // by a finite multiple of 1/8.
      if (!std::isfinite(d)) d = static_cast<double>(random() % 1000) / 8.0;
      return d;
    }
    case 5:
    case 6:
      return text();
    case 7: {
      Json array = Json::array();
      for (int n = static_cast<int>(random() % 4); n > 0; --n)
        array.push_back(random_value(random, depth - 1));
      return array;
    }
    default: {
      Json object = Json::object();
      for (int n = static_cast<int>(random() % 4); n > 0; --n)
        object[text()] = random_value(random, depth - 1);
      return object;
    }
  }
}

TEST(EngineJsonTest, RandomTextsAndTheirOneByteChangesReadAsNlohmannReadsThem) {
  std::mt19937_64 random(20261216);
  const char alphabet[] = "{}[]\",:\\ -+.eE0159tfnul\x80\xC3\xFF";
  for (int i = 0; i < 3000; ++i) {
    const std::string text = random_value(random, 4).dump();
    expect_reads_as_nlohmann(text);
    for (int change = 0; change < 4; ++change) {
      std::string changed = text;
      // The position may equal the size, so an insert can go at the end; a replace or delete at
      // that position leaves the text unchanged.
      const std::size_t at = random() % (changed.size() + 1);
      // Subtracting one leaves out the array's terminating NUL.
      const char byte = alphabet[random() % (sizeof alphabet - 1)];
      switch (random() % 3) {
        case 0:
          changed.insert(at, 1, byte);
          break;
        case 1:
          if (at < changed.size()) changed[at] = byte;
          break;
        default:
          if (at < changed.size()) changed.erase(at, 1);
          break;
      }
      expect_reads_as_nlohmann(changed);
      // Stopping at the first failure keeps one bug from flooding the output across thousands of
      // texts.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(EngineJsonTest, ALineIsWhatTheCompactWriterWritesAndALineFeed) {
  std::mt19937_64 random(12162026);
  // The fixed values include the integer extremes, -0.0, floats at the edges of shortest-form
  // printing, NaN and infinity, so the line writer must match dump() even where JSON has no exact
  // form.
  std::vector<Json> values = {nullptr,
                              true,
                              0,
                              -1,
                              std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::uint64_t>::max(),
                              80.0,
                              42.5,
                              -0.0,
                              1e15,
                              1e16,
                              1e-5,
                              1e100,
                              5e-324,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              "",
                              "a\"b\\c/d\b\f\n\r\t\x01\x1F\x7F\xC3\xA9\xE2\x80\xA8",
                              Json::object(),
                              Json::array(),
                              Json::object({{"b", 1}, {"B", 2}, {"a", Json::array({1, "x", nullptr})}})};
  for (int i = 0; i < 3000; ++i)
    values.push_back(random_value(random, 4));
  for (const auto& value : values) {
    auto line = engine_line_text(value);
    auto theirs = write_json_compact(value);
    ASSERT_TRUE(line.ok()) << value.dump();
    ASSERT_TRUE(theirs.ok());
    // A line is exactly the compact text plus one line feed, with no other difference.
    EXPECT_EQ(*line, *theirs + "\n");
    EXPECT_EQ(*line, value.dump() + "\n");
  }
}

TEST(EngineJsonTest, TextThatIsNotUtf8IsRefusedInValuesAndNames) {
  // Bad bytes sit in a top-level string, an array element, an object name and a nested value; each
  // must be found wherever it sits.
  const Json values[] = {std::string("\xFF"), Json::array({"ok", std::string("a\xC3")}),
                         Json::object({{std::string("\xED\xA0\x80"), 1}}),
                         Json::object({{"a", Json::object({{"b", std::string("\xC0\xAF")}})}})};
  for (const auto& value : values) {
    auto written = engine_line_text(value);
    ASSERT_FALSE(written.ok());
    // Both writers refuse, and the line writer gives this exact sentence.
    EXPECT_EQ(written.error().sentence(), "JSON string is not valid UTF-8");
    EXPECT_FALSE(write_json_compact(value).ok());
  }
}

}  // namespace
}  // namespace zvk

/*
 * Tests the text helpers: UTF-8 validation and repair, Unicode white space and trimming, counting
 * and cutting by scalar values, ASCII case, NUL search, trailing slashes and markup escaping. show
 * makes byte strings readable in failure messages. utf8 lets tables name characters by code point.
 * Most tests run a table of inputs and wanted outputs through a loop. Repair is also compared with
 * the replacing JSON writer, so both produce the same replacement text.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/json_writer.h"

namespace zvk {
namespace {

using namespace std::string_literals;

// Printable form of a byte string for failure messages.
std::string show(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    // Only printable ASCII 0x20..0x7E passes through; DEL and every byte of a multibyte sequence
    // print as \xHH, so é shows as \xC3\xA9.
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      out += "\\x";
      // The high nibble comes first: for 0xA9, b >> 4 is 10, giving 'A', and b & 15 is 9.
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
    }
  }
  return out;
}

// The UTF-8 form of one code point (no checks; surrogates are encoded as if scalar values).
std::string utf8(char32_t c) {
  std::string s;
  // The length follows from thresholds: below 0x80 one byte, below 0x800 two, below 0x10000 three,
  // otherwise four.
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // For U+20AC: 0x20AC >> 12 is 2, giving E2; (0x20AC >> 6) & 0x3F is 0x02, giving 82; 0x20AC &
    // 0x3F is 0x2C, giving AC. The result is E2 82 AC, as in the validation table.
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (c >> 18)));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return s;
}

TEST(Utf8Validation, AcceptsWellFormedAndRefusesEveryIllFormedKind) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\0"s, true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},       // U+20AC
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xED\x9F\xBF", true},       // U+D7FF
      {"\xEE\x80\x80", true},       // U+E000
      {"\xC3", false},              // cut
      {"\xE2\x82", false},          // cut
      {"\xF0\x9F\x98", false},      // cut
      {"\x80", false},              // lone continuation
      {"a\xBFz", false},            // stray continuation
      {"\xC0\xAF", false},          // overlong "/"
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xE0\x9F\xBF", false},      // overlong
      {"\xF0\x8F\xBF\xBF", false},  // overlong
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},  // lead byte never used
      {"\xFF", false},
      {"\xC3\x28", false},  // continuation missing
      {"\xE2\x28\xA1", false},
  };
  // Also after and before runs of ASCII that the check takes eight bytes at a time.
  const std::string runs[] = {"", "1234567", "12345678", "0123456789abcdefg"};
  // Four runs on each side give sixteen placements per case, putting the case at offsets 0, 7, 8
  // and 17, so a block-wise ASCII scan must still stop on the bad byte wherever it falls.
  for (const auto& c : cases) {
    for (const auto& before : runs) {
      for (const auto& after : runs) {
        EXPECT_EQ(is_valid_utf8(before + c.bytes + after), c.valid) << show(before + c.bytes + after);
      }
    }
  }
}

TEST(Utf8Repair, EachMaximalIllFormedSubpartBecomesOneReplacementCharacter) {
  // r is U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string want;
  };
  // A lead byte and the continuations that still fit it form one subpart, so a cut F0 9F 98 gives
  // one replacement. E0 80 AF gives three, because E0 cannot take 80, so each byte stands alone.
  const Case cases[] = {
      {"", ""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xEF\xBB\xBF"
       "bom",
       "\xEF\xBB\xBF"
       "bom"},
      {"a\xC3", "a" + r},                        // cut at the end
      {"\xF0\x9F\x98", r},                       // cut after three bytes: one subpart
      {"\xE2\x82z", r + "z"},                    // broken off by ASCII, which is kept
      {"\xE2\xE2\x82\xAC", r + "\xE2\x82\xAC"},  // broken off by a lead byte, whose sequence is kept
      {"\x80\xBF", r + r},                       // lone continuations, one each
      {"\xC0\xAF", r + r},                       // overlong: the lead fits nothing
      {"\xE0\x80\xAF", r + r + r},               // overlong: refused at its second byte
      {"\xED\xA0\x80z", r + r + r + "z"},        // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
      {"\xF5\xFF", r + r},
  };
  // show on both sides makes mismatches readable. value_or("refused") turns a compact-writer
  // refusal of the repaired text into a visible mismatch.
  for (const auto& c : cases) {
    const std::string repaired = utf8_repair(c.bytes);
    EXPECT_EQ(show(repaired), show(c.want)) << show(c.bytes);
    // The same replacement as the replacing JSON writer's, so a value repaired first writes the same text.
    EXPECT_EQ(write_json_compact(nlohmann::json(repaired)).value_or("refused"),
              write_json_replacing_invalid_utf8(nlohmann::json(c.bytes)))
        << show(c.bytes);
  }
}

TEST(WhiteSpace, IsExactlyTheUnicodeWhiteSpaceProperty) {
  // The lists probe range edges: 0x2000 and 0x200A bound the run of spaces, while 0x1FFF just
  // before and 0x200B just after are not white space.
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                            0x2000, 0x2001, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (const char32_t c : white)
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Characters that isspace, "zero width" lists or older Unicode versions count, but White_Space does not.
  const char32_t not_white[] = {0x00,   0x08,   0x0E,   0x1C,   0x1F,   0x21,    0x7F,   0x84,
                                0x86,   0x9F,   0x180E, 0x200B, 0x200C, 0x200D,  0x2027, 0x202A,
                                0x2060, 0x2FFF, 0x3001, 0xFEFF, 0x1FFF, 0x10FFFF};
  for (const char32_t c : not_white)
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Trim, RemovesWhiteSpaceCodePointsAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Both are built by number; U+00A0 encodes as C2 A0 and U+3000 as E3 80 80.
  const std::string nbsp = utf8(0xA0);
  const std::string ideographic = utf8(0x3000);
  // Only code points at the ends go, so the no-break space inside "a b" stays. Trimming decodes
  // whole code points, so an emoji at the edge survives intact.
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" /trade ", "/trade"},
      {"\t\n\v\f\r/x\r\n", "/x"},
      {nbsp + "/x" + nbsp, "/x"},
      {ideographic + utf8(0x2028) + "a b" + utf8(0x205F) + utf8(0x85), "a b"},
      {utf8(0x1680) + utf8(0x2000) + utf8(0x200A) + "x" + utf8(0x202F) + utf8(0x2029), "x"},
      {"a" + nbsp + "b", "a" + nbsp + "b"},
      {utf8(0x200B) + "x" + utf8(0x200B), utf8(0x200B) + "x" + utf8(0x200B)},  // zero width space stays
      {utf8(0xFEFF) + "x", utf8(0xFEFF) + "x"},
      {utf8(0x180E) + "x", utf8(0x180E) + "x"},
      {" " + utf8(0x1F600) + " ", utf8(0x1F600)},
      {" caf\xC3\xA9 ", "caf\xC3\xA9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trim_white_space(c.in), c.want) << show(c.in);

  // The one-sided forms leave the opposite end as given.
  EXPECT_EQ(trim_white_space_start("  a  "), "a  ");
  EXPECT_EQ(trim_white_space_end("  a  "), "  a");
}

TEST(Trim, StopsAtInvalidBytesWithoutReadingPastThem) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Only whole sequences count as white space. A bare A0 byte is kept although its value matches
  // U+00A0, and a cut E3 80 is not U+3000. The last case shows that a stray 80 earlier in the text
  // does not stop the end scan from removing a complete U+3000.
  const Case cases[] = {
      {" \xA0 ", "\xA0"},  // a lone continuation byte is not U+00A0
      {"\xC2", "\xC2"},    // cut sequence at the end
      {" \xC2", "\xC2"},
      {"\xC2 ", "\xC2"},
      {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
      {"\xE3\x80 ", "\xE3\x80"},      // cut U+3000
      {" \x80\xE3\x80\x80", "\x80"},  // U+3000 after a stray byte is still trimmed at the end
  };
  for (const auto& c : cases)
    EXPECT_EQ(trim_white_space(c.in), c.want) << show(c.in);
}

TEST(Trim, RemovesOnlyTheGivenCharactersAtTheChosenEnds) {
  struct Case {
    std::string in;
    std::string characters;
    std::string want_start, want_end, want_both;
  };
  // characters is a set of single bytes, and only bytes in it are removed at the chosen ends. With
  // " \t", \v, \f and the C2 A0 bytes stay; an empty set removes nothing.
  const Case cases[] = {
      {"", " \t", "", "", ""},
      {" \t ", " \t", "", "", ""},
      {" \ta b\t ", " \t", "a b\t ", " \ta b", "a b"},
      {"\va\f", " \t", "\va\f", "\va\f", "\va\f"},  // other white space stays
      {" \r\nx \r \n", " \t\r\n", "x \r \n", " \r\nx", "x"},
      {"\xC2\xA0x\xC2\xA0", " \t", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {"xax", "x", "ax", "xa", "a"},
      {"ab", "", "ab", "ab", "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_any_of_start(c.in, c.characters), c.want_start) << show(c.in);
    EXPECT_EQ(trim_any_of_end(c.in, c.characters), c.want_end) << show(c.in);
    EXPECT_EQ(trim_any_of(c.in, c.characters), c.want_both) << show(c.in);
  }
}

TEST(Trim, AnyOfViewsTheGivenText) {
  const std::string text = "  a  ";
  // The result is a view into text, not a copy: for "  a  " it starts two bytes in. When every
  // byte is trimmed, the start form points at the end of text and the end form at its start.
  const std::string_view trimmed = trim_any_of(text, " ");
  EXPECT_EQ(trimmed.data(), text.data() + 2);
  EXPECT_EQ(trim_any_of_start(text, " a").data(), text.data() + text.size());
  EXPECT_EQ(trim_any_of_end(text, " a").data(), text.data());
}

TEST(ScalarValues, CountAndCutByScalarValuesNotBytes) {
  // The five characters take 1, 2, 3, 4 and 1 bytes, eleven in all. That is 5 scalar values and 6
  // UTF-16 units, because only the emoji needs two.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(count_scalar_values(""), 0u);
  EXPECT_EQ(count_scalar_values(text), 5u);
  EXPECT_EQ(count_utf16_units(""), 0u);
  EXPECT_EQ(count_utf16_units(text), 6u);  // the emoji takes a surrogate pair

  struct Case {
    std::size_t count;
    std::string want;
  };
  // Counts past the end, 6 and 1000, return the whole text rather than failing.
  const Case cases[] = {
      {0, ""},
      {1, "a"},
      {2, "a\xC3\xA9"},
      {3, "a\xC3\xA9\xE2\x82\xAC"},
      {4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {5, text},
      {6, text},
      {1000, text},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prefix_scalar_values(text, c.count), c.want) << c.count;
}

TEST(ScalarValues, LimitOf240KeepsExactlyThatManyCharacters) {
  // 300 two-byte é make 600 bytes. Cutting at 240 scalar values must land on byte 480, a sequence
  // boundary, so the cut stays valid UTF-8.
  std::string long_text;
  for (int i = 0; i < 300; ++i)
    long_text += "\xC3\xA9";
  const std::string_view cut = prefix_scalar_values(long_text, 240);
  EXPECT_EQ(cut.size(), 480u);
  EXPECT_EQ(count_scalar_values(cut), 240u);
  EXPECT_TRUE(is_valid_utf8(cut));
}

TEST(ScalarValues, InvalidInputStaysInBounds) {
  // Invalid input only has to stay in bounds: at most one count per byte, two UTF-16 units per
  // byte, and prefixes never longer than the input. n runs one past the size.
  const std::string cases[] = {"\xF0", "\xF0\x9F", "\x80\x80", "\xFF\xFE", "a\xE2\x82"};
  for (const auto& c : cases) {
    EXPECT_LE(count_scalar_values(c), c.size()) << show(c);
    EXPECT_LE(count_utf16_units(c), 2 * c.size()) << show(c);
    for (std::size_t n = 0; n <= c.size() + 1; ++n)
      EXPECT_LE(prefix_scalar_values(c, n).size(), c.size());
  }
}

TEST(AsciiCase, LowersOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lowercase("Index.HTML"), "index.html");
  // É is C3 89; its bytes are not ASCII letters, so only T becomes t.
  EXPECT_EQ(ascii_lowercase("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // É stays É
  // These bytes sit just outside A..Z and a..z, so a range check off by one would change them.
  EXPECT_EQ(ascii_lowercase("@[`{"), "@[`{");
  EXPECT_TRUE(equals_ignoring_ascii_case("App.Example.COM", "app.example.com"));
  EXPECT_FALSE(equals_ignoring_ascii_case("app.example.com", "app.example.co"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
  // @ (0x40) and ` (0x60) differ only in the 0x20 case bit, so comparing with that bit ignored
  // would call them equal.
  EXPECT_FALSE(equals_ignoring_ascii_case("@", "`"));
}

TEST(Nul, IsFoundAnywhere) {
  EXPECT_FALSE(contains_nul(""));
  EXPECT_FALSE(contains_nul("abc"));
  // The s suffix keeps the embedded NUL; a plain literal would end at the first NUL.
  EXPECT_TRUE(contains_nul("\0"s));
  EXPECT_TRUE(contains_nul("ab\0c"s));
  EXPECT_TRUE(contains_nul("abc\0"s));
}

TEST(TrailingSlashes, EveryTrailingSlashGoesAndNothingElse) {
  struct Case {
    std::string_view text, want;
  };
  // Any number of slashes at the very end go, and "/" alone becomes empty. "/ " ends in a space,
  // so it stays, and leading "//" is untouched.
  const Case cases[] = {
      {"https://a.example", "https://a.example"},
      {"https://a.example/", "https://a.example"},
      {"https://a.example///", "https://a.example"},
      {"/", ""},
      {"", ""},
      {"/base/path/", "/base/path"},
      {"/ ", "/ "},
      {"//x", "//x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(without_trailing_slashes(c.text), c.want) << c.text;
}

TEST(Markup, EntitiesForTheMarkupCharactersAndTheQuotesOnlyWhenAsked) {
  struct Case {
    std::string_view text;
    std::string_view kept;
    std::string_view escaped;
  };
  // An existing entity is escaped again, so &amp; becomes &amp;amp;. Kept leaves both quote kinds;
  // Escaped turns " into &quot; and ' into &#39;. UTF-8 bytes pass through unchanged.
  const Case cases[] = {
      {"plain text", "plain text", "plain text"},
      {"a & b < c > d", "a &amp; b &lt; c &gt; d", "a &amp; b &lt; c &gt; d"},
      {"say \"hi\" it's", "say \"hi\" it's", "say &quot;hi&quot; it&#39;s"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {"<b>\xc3\xa9</b>", "&lt;b&gt;\xc3\xa9&lt;/b&gt;", "&lt;b&gt;\xc3\xa9&lt;/b&gt;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_markup(c.text, MarkupQuotes::Kept), c.kept) << c.text;
    EXPECT_EQ(escape_markup(c.text, MarkupQuotes::Escaped), c.escaped) << c.text;
  }
}

}  // namespace
}  // namespace zvk

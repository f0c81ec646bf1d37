#pragma once

// The client's text rules. Texts are UTF-8 byte strings. Functions documented as taking valid UTF-8 give
// a meaningful answer only for it; for any other input they still stay inside the given bytes and return
// something, so a stray byte can never make them read or write out of bounds.

#include <cstddef>
#include <string>
#include <string_view>

namespace zvk {

// Well-formed UTF-8: no overlong forms, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF, no cut
// sequences.
bool is_valid_utf8(std::string_view text);

// The length of the well-formed UTF-8 sequence that starts at `pos` (< text.size()), 0 when none does:
// for readers that check their text as they go.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// The text with every ill-formed sequence replaced by U+FFFD, one for each maximal ill-formed subpart as
// the Encoding Standard's UTF-8 decoder and the replacing JSON writer do (a leading BOM is kept).
std::string utf8_repair(std::string_view text);

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000. Note that U+180E, U+200B and U+FEFF are not white space.
bool is_white_space(char32_t code_point);

// The text without White_Space characters at its start, its end, or both. The result views `text`.
// A byte sequence that is not valid UTF-8 counts as a character that is not white space.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// The text without the bytes of `characters` at its start, its end, or both: for a protocol's own
// white space (HTTP's optional white space is space and tab). The result views `text`.
std::string_view trim_any_of_start(std::string_view text, std::string_view characters);
std::string_view trim_any_of_end(std::string_view text, std::string_view characters);
std::string_view trim_any_of(std::string_view text, std::string_view characters);

// Number of Unicode scalar values of valid UTF-8 (for other input: the bytes that are not continuation
// bytes).
std::size_t count_scalar_values(std::string_view text);

// The first `count` scalar values of valid UTF-8 (the whole text when it has no more). The result views
// `text` and never ends inside a sequence of valid UTF-8.
std::string_view prefix_scalar_values(std::string_view text, std::size_t count);

// Number of UTF-16 code units that valid UTF-8 takes: one per scalar value, two for those above U+FFFF.
std::size_t count_utf16_units(std::string_view text);

// "A".."Z" become "a".."z"; every other byte, non-ASCII included, is kept.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lowercase(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text without every "/" at its end ("https://a.example//" becomes "https://a.example", "/" becomes
// ""). The result views `text`.
std::string_view without_trailing_slashes(std::string_view text);

// The text as markup (HTML, a notification body) shows it unchanged: "&", "<" and ">" as entities, and
// with MarkupQuotes::Escaped '"' and "'" too, for a quoted attribute value.
enum class MarkupQuotes { Kept, Escaped };
std::string escape_markup(std::string_view text, MarkupQuotes quotes);

// Whether the text holds the byte 0 anywhere (such texts cannot cross a C string boundary).
bool contains_nul(std::string_view text);

}  // namespace zvk

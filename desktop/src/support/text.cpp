/*
 * Implements the UTF-8 rules from text.h around one decoder, decode_at, which checks a single
 * sequence against the Unicode table of well-formed byte sequences. Validation, repair, sequence
 * lengths and trimming from the start walk forward with it. Trimming from the end uses
 * decode_before, which finds where the last sequence begins and then asks decode_at again. The
 * counting and prefix functions do not decode: they only skip continuation bytes. The ASCII case,
 * slash and markup helpers work byte by byte.
 */
#include "support/text.h"

#include <cstdint>
#include <cstring>

namespace zvk {
namespace {

// `length` is how far a reader skips; `ill_formed` is how far utf8_repair skips when it replaces
// the bytes with one U+FFFD.
struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes taken; 1 for an invalid byte
  bool valid;
  // Of an invalid sequence: its maximal ill-formed subpart (the lead byte and the continuation bytes
  // that fit it before the sequence broke off), which one U+FFFD replaces.
  std::size_t ill_formed = 0;
};

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Decodes the sequence that starts at `pos` (< text.size()), following the well-formed byte sequences
// table of the Unicode standard, so that overlong forms and surrogates are refused at their second byte.
Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t code_point = 0;
  // C0 and C1 are left out: they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    // E0 needs a second byte of A0 or more (no overlong form below U+0800); ED allows 9F at most
    // (no surrogates).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    // F0 needs 90 or more (no overlong form below U+10000); F4 allows 8F at most (nothing above
    // U+10FFFF).
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0xFFFD, 1, false, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    // A sequence cut off by the end of the text: "\xE2\x82" at the end is one ill-formed subpart
    // of 2 bytes.
    if (pos + i == text.size()) return {0xFFFD, 1, false, i};
    const unsigned char next = byte(pos + i);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    // Only the bytes read so far form the subpart. "\xE0\x80" stops at i == 1, so E0 gets one
    // U+FFFD, and 80 is then seen as a bad lead byte and gets another.
    if (next < lo || next > hi) return {0xFFFD, 1, false, i};
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {code_point, length, true};
}

// The scalar value that ends at `end` (> 0): the longest valid sequence finishing there, else the last
// byte alone as an invalid one.
Decoded decode_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  // A sequence has at most four bytes, so at most three continuation bytes are walked back over.
  for (std::size_t back = 0;
       back < 3 && start > 0 && is_continuation(static_cast<unsigned char>(text[start])); ++back) {
    --start;
  }
  // The earliest start is tried first, so the first match is the longest valid sequence that ends
  // exactly at `end`.
  while (start < end - 1) {
    const Decoded d = decode_at(text, start);
    if (d.valid && start + d.length == end) return d;
    ++start;
  }
  // Only an ASCII byte is valid on its own; a stray continuation or lead byte becomes invalid with
  // length 1.
  const Decoded last = decode_at(text, end - 1);
  if (last.valid && last.length == 1) return last;
  return {0xFFFD, 1, false};
}

}  // namespace

std::string utf8_repair(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Decoded d = decode_at(text, pos);
    if (d.valid) {
      out.append(text.substr(pos, d.length));
      pos += d.length;
    } else {
      // The UTF-8 bytes of U+FFFD.
      out.append("\xEF\xBF\xBD");
      // Steps past the maximal subpart, which is at least 1, so the loop always advances.
      pos += d.ill_formed;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Runs of ASCII, most of every text, eight bytes at a time.
    while (text.size() - pos >= 8) {
      std::uint64_t word;
      // memcpy reads the eight bytes with no alignment requirement. Any set high bit means a
      // non-ASCII byte, and the decoder takes over from the start of that word.
      std::memcpy(&word, text.data() + pos, sizeof word);
      if ((word & 0x8080808080808080ull) != 0) break;
      pos += 8;
    }
    if (pos == text.size()) break;
    const Decoded d = decode_at(text, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const Decoded d = decode_at(text, pos);
  return d.valid ? d.length : 0;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Decoded d = decode_at(text, pos);
    // An invalid sequence ends the trim, so it is kept like any other character that is not white
    // space.
    if (!d.valid || !is_white_space(d.code_point)) break;
    pos += d.length;
  }
  return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const Decoded d = decode_before(text, end);
    if (!d.valid || !is_white_space(d.code_point)) break;
    // Steps back by the whole sequence; U+3000 takes three bytes.
    end -= d.length;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

std::string_view trim_any_of_start(std::string_view text, std::string_view characters) {
  const std::size_t start = text.find_first_not_of(characters);
  // text.substr(text.size()) gives an empty view at the end of `text`, so the result still views
  // the input.
  return start == std::string_view::npos ? text.substr(text.size()) : text.substr(start);
}

std::string_view trim_any_of_end(std::string_view text, std::string_view characters) {
  const std::size_t last = text.find_last_not_of(characters);
  return last == std::string_view::npos ? text.substr(0, 0) : text.substr(0, last + 1);
}

std::string_view trim_any_of(std::string_view text, std::string_view characters) {
  return trim_any_of_end(trim_any_of_start(text, characters), characters);
}

std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Every ASCII or lead byte starts one scalar value: "aé" has 3 bytes and counts 2.
    if (!is_continuation(static_cast<unsigned char>(c))) ++count;
  }
  return count;
}

std::string_view prefix_scalar_values(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (is_continuation(static_cast<unsigned char>(text[pos]))) continue;
    // Stops at the start of scalar value number count + 1. For "aéb" with count 2, pos 3 is
    // reached when seen is 2, giving "aé".
    if (seen == count) return text.substr(0, pos);
    ++seen;
  }
  return text;
}

std::size_t count_utf16_units(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_continuation(byte)) continue;
    // Only lead bytes of four-byte sequences (F0 and up) stand for values above U+FFFF, which need
    // a surrogate pair, so U+1F600 counts 2.
    count += byte >= 0xF0 ? 2 : 1;
  }
  return count;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool contains_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/')
    text.remove_suffix(1);
  return text;
}

std::string escape_markup(std::string_view text, MarkupQuotes quotes) {
  const bool escape_quotes = quotes == MarkupQuotes::Escaped;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        // With MarkupQuotes::Kept the quote characters are copied unchanged, which only suits text
        // that is not inside a quoted attribute.
        out += escape_quotes ? "&quot;" : "\"";
        break;
      case '\'':
        out += escape_quotes ? "&#39;" : "'";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace zvk

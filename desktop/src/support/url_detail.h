#pragma once

// Shared by the URL parser's own files only: percent-encode sets, host parsing and the UTF-8 repair the
// parser needs. Other code uses support/url.h.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/text.h"  // ascii_lower, is_valid_utf8, utf8_repair
#include "support/url.h"

namespace zvk::url_detail {

// The URL Standard's percent-encode sets, each one bit of a byte table (bytes >= 0x80 are in every set,
// which makes encoding a UTF-8 string byte by byte the same as encoding it code point by code point).
enum EncodeSet : std::uint8_t {
  kC0Control = 1 << 0,
  kFragment = 1 << 1,
  kQuery = 1 << 2,
  kSpecialQuery = 1 << 3,
  kPath = 1 << 4,
  kUserinfo = 1 << 5,
  kComponent = 1 << 6,
  kFormUrlencoded = 1 << 7,
};

extern const std::array<std::uint8_t, 256> kEncodeSets;

inline bool in_encode_set(unsigned char c, EncodeSet set) {
  return (kEncodeSets[c] & set) != 0;
}

// Appends `input` to `out`, each byte of the set as "%XX" (upper-case hex).
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);
void percent_encode_append(std::string& out, unsigned char c, EncodeSet set);

// Percent-decoding of bytes: "%XX" with two hex digits becomes that byte, anything else is kept.
std::string percent_decode(std::string_view input);

inline bool is_ascii_alpha(int c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

bool is_forbidden_host_code_point(unsigned char c);
bool is_forbidden_domain_code_point(unsigned char c);

// The host parser: `is_opaque` for URLs whose scheme is not special.
std::optional<UrlHost> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII with beStrict false: UTS #46 ToASCII (non-transitional, CheckHyphens off, CheckBidi and
// CheckJoiners on, UseSTD3ASCIIRules off, VerifyDnsLength off). None on failure or an empty result.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace zvk::url_detail

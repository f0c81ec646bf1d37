// Percent-encode sets and percent-decoding.

#include <array>

#include "support/url_detail.h"

namespace zvk::url_detail {
namespace {

// Builds one flag byte per byte value, where each bit is one encode set that must escape that
// byte. The sets nest: each wider set also escapes everything a narrower one does, so a character
// is added together with every set after it. For example, '#' is escaped by query and by every set
// from there on, but not by fragment.
constexpr std::array<std::uint8_t, 256> make_encode_sets() {
  std::array<std::uint8_t, 256> t{};
  auto add = [&t](std::string_view chars, std::uint8_t sets) {
    for (char c : chars)
      t[static_cast<unsigned char>(c)] |= sets;
  };
  constexpr std::uint8_t all =
      kC0Control | kFragment | kQuery | kSpecialQuery | kPath | kUserinfo | kComponent | kFormUrlencoded;
  // Control bytes, DEL and every non-ASCII byte are escaped by all eight sets.
  for (int c = 0; c < 256; ++c)
    if (c < 0x20 || c > 0x7e) t[c] = all;
  constexpr std::uint8_t from_query =
      kQuery | kSpecialQuery | kPath | kUserinfo | kComponent | kFormUrlencoded;
  constexpr std::uint8_t from_path = kPath | kUserinfo | kComponent | kFormUrlencoded;
  constexpr std::uint8_t from_userinfo = kUserinfo | kComponent | kFormUrlencoded;
  constexpr std::uint8_t from_component = kComponent | kFormUrlencoded;
  add(" \"<>", kFragment | from_query);
  add("`", kFragment | from_path);
  add("#", from_query);
  add("'", kSpecialQuery | kFormUrlencoded);
  add("?{}", from_path);
  add("/:;=@[\\]^|", from_userinfo);
  add("$%&+,", from_component);
  add("!'()~", kFormUrlencoded);
  return t;
}

// Computed at compile time, so lookups never build the table at run time.
constexpr std::array<std::uint8_t, 256> kTable = make_encode_sets();
constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 folds 'A'-'F' onto 'a'-'f', so both cases decode; digits were already handled
  // above.
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

const std::array<std::uint8_t, 256> kEncodeSets = kTable;

// Escapes use uppercase hex. For example, a space (0x20) in the query set gives c >> 4 = 2 and c &
// 0xf = 0, so "%20" is appended.
void percent_encode_append(std::string& out, unsigned char c, EncodeSet set) {
  if (kEncodeSets[c] & set) {
    const char encoded[3] = {'%', kHex[c >> 4], kHex[c & 0xf]};
    out.append(encoded, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Copies kept bytes in whole runs instead of one at a time. For example, "a b" with kQuery appends
// "a" at i = 1, then "%20", sets run to 2, and the final append adds "b".
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
  std::size_t run = 0;  // start of the pending run of bytes kept as they are
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (kEncodeSets[c] & set) {
      out.append(input.data() + run, i - run);
      const char encoded[3] = {'%', kHex[c >> 4], kHex[c & 0xf]};
      out.append(encoded, 3);
      run = i + 1;
    }
  }
  out.append(input.data() + run, input.size() - run);
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    // A '%' needs two bytes after it and both must be hex digits. Otherwise it is copied as is, so
    // "%zz" and a trailing "%4" stay unchanged.
    if (c == '%' && i + 2 < input.size()) {
      const int hi = hex_value(static_cast<unsigned char>(input[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(input[i + 2]));
      if (hi >= 0 && lo >= 0) {
        // For example, "%2f" gives hi = 2 and lo = 15, so byte 47 is added. Decoded bytes are not
        // checked further, so "%00" yields a NUL.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace zvk::url_detail

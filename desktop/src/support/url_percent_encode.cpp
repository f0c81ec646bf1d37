// Percent-encode sets, percent-decoding and the UTF-8 repair used by the URL parser.

#include <array>

#include "support/url_detail.h"

namespace zvk::url_detail {
namespace {

constexpr std::array<std::uint8_t, 256> make_encode_sets() {
  std::array<std::uint8_t, 256> t{};
  auto add = [&t](std::string_view chars, std::uint8_t sets) {
    for (char c : chars)
      t[static_cast<unsigned char>(c)] |= sets;
  };
  constexpr std::uint8_t all =
      kC0Control | kFragment | kQuery | kSpecialQuery | kPath | kUserinfo | kComponent | kFormUrlencoded;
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

constexpr std::array<std::uint8_t, 256> kTable = make_encode_sets();
constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

const std::array<std::uint8_t, 256> kEncodeSets = kTable;

void percent_encode_append(std::string& out, unsigned char c, EncodeSet set) {
  if (kEncodeSets[c] & set) {
    const char encoded[3] = {'%', kHex[c >> 4], kHex[c & 0xf]};
    out.append(encoded, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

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
    if (c == '%' && i + 2 < input.size()) {
      const int hi = hex_value(static_cast<unsigned char>(input[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(input[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

namespace {

// One step of the Encoding Standard's UTF-8 decoder: the length of the well-formed sequence at `i`, or 0
// with `bad` set to the length of the maximal ill-formed subpart to replace by one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t needed = 0;
  unsigned char lower = 0x80, upper = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    needed = 1;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    if (b0 == 0xe0) lower = 0xa0;
    if (b0 == 0xed) upper = 0x9f;
    needed = 2;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    if (b0 == 0xf0) lower = 0x90;
    if (b0 == 0xf4) upper = 0x8f;
    needed = 3;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t seen = 0;
  while (seen < needed) {
    if (i + 1 + seen >= s.size()) {
      bad = 1 + seen;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + 1 + seen]);
    if (b < lower || b > upper) {
      bad = 1 + seen;
      return 0;
    }
    lower = 0x80;
    upper = 0xbf;
    ++seen;
  }
  return 1 + needed;
}

}  // namespace

std::string utf8_repair(std::string_view input) {
  std::string out;
  out.reserve(input.size() + 8);
  std::size_t i = 0;
  while (i < input.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(input, i, bad);
    if (n) {
      out.append(input.data() + i, n);
      i += n;
    } else {
      out.append("\xef\xbf\xbd");
      i += bad;
    }
  }
  return out;
}

}  // namespace zvk::url_detail

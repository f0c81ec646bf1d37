// The host parser of the URL Standard: IPv6 in brackets, opaque hosts of non-special URLs, and domains
// (domain to ASCII, then IPv4 when the domain ends in a number); plus the host serialiser.

#include <algorithm>
#include <cstdio>

#include "support/url_detail.h"

namespace zvk {
namespace {

using url_detail::is_ascii_digit;
using url_detail::is_ascii_hex_digit;

// Expects an ASCII hex digit. OR-ing with 0x20 folds upper case onto lower, so 'F' and 'f' both
// give 15.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The IPv4 number parser. Values above 2^32 saturate, which keeps every comparison the parser makes.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is not a number, so "1..2" fails in the IPv4 parser.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // A "0x" or "0X" prefix selects hex and a single leading zero selects octal, so "0x10" is 16,
  // "010" is 8 and "10" is 10.
  if (input.size() >= 2 && input[0] == '0' && (input[1] | 0x20) == 'x') {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare prefix such as "0x" counts as zero.
  if (input.empty()) return 0;
  // With the cap at 2^40, the step value * 16 + 15 stays far inside 64 bits. A capped value still
  // exceeds every limit checked later (255 and 2^32), so it fails just as the exact value would.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
      digit = hex_value(c);
    } else if (radix == 10) {
      if (!is_ascii_digit(c)) return std::nullopt;
      digit = c - '0';
    } else {
      if (c < '0' || c > '7') return std::nullopt;
      digit = c - '0';
    }
    value = std::min(kCap, value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit));
  }
  return value;
}

// Decides whether a host goes to the IPv4 parser. One trailing dot is ignored, then the last
// dot-separated part must be all decimal digits or parse as a hex or octal number. So "a.0x" gives
// true, while "example.com" and "." give false.
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return false;  // a single empty part
  }
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); }))
    return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // One trailing dot is dropped, so "1.2.3.4." is accepted. A lone "." is kept and then fails on
  // its empty part.
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::uint64_t numbers[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // A fifth part fails before it is parsed, so at most four numbers are ever stored.
    if (count == 4) return std::nullopt;
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // All parts but the last must be single bytes. The last fills the bytes left over, so with three
  // parts it must be below 2^16.
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  // Earlier parts take the high bytes in order. "192.168.1" gives (192 << 24) + (168 << 16) + 1,
  // which serialises as 192.168.0.1.
  for (std::size_t i = 0; i + 1 < count; ++i)
    ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// Fills eight 16-bit pieces. compress keeps the piece index just past a "::", and the pieces
// written after it are moved to the end of the address when parsing finishes.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  // A leading colon must be part of "::", so ":1::" fails.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" fails. The piece index also steps past the "::" itself, so it always stands
      // for at least one zero piece, and eight written pieces plus a "::" run into the eight-piece
      // check.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // A piece takes at most four hex digits. A fifth, as in "12345", is neither ':' nor '.' and
    // fails below.
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    // A dot means the digits just read begin an embedded IPv4 address. The pointer rewinds over
    // them, and the address must fit in pieces 6 and 7.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          // Leading zeros fail: "01" is refused, while "0" alone is accepted.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A colon after a piece must be followed by more input, so "1:" fails.
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces written after the gap to the end. For "1::2", piece 2 holds 2 and
    // piece_index is 3, so one swap puts it in piece 7, giving 1:0:0:0:0:0:0:2.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::", exactly eight pieces are required.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    // Only a run longer than best is taken, and best starts at 1. So a single zero piece is never
    // compressed, and the first of several equal runs wins.
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // At index 0 both colons are written here. Elsewhere the previous piece already wrote one,
      // so 1,0,0,0,0,0,0,1 becomes "[1::1]", and a run at the end gives "[1::]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    // Writes lower-case hex without leading zeros; at most four digits plus the NUL fit in buf.
    const int len = std::snprintf(buf, sizeof buf, "%x", address[i]);
    out.append(buf, static_cast<std::size_t>(len));
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

}  // namespace

std::string UrlHost::serialize() const {
  switch (kind) {
    case Kind::Domain:
    case Kind::Opaque:
      return domain;
    case Kind::Ipv4: {
      char buf[16];
      const int len = std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ipv4 >> 24, (ipv4 >> 16) & 0xff,
                                    (ipv4 >> 8) & 0xff, ipv4 & 0xff);
      return std::string(buf, static_cast<std::size_t>(len));
    }
    case Kind::Ipv6:
      return serialize_ipv6(ipv6);
    case Kind::Empty:
      break;
  }
  return {};
}

namespace url_detail {

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  // Domains refuse C0 controls, '%' and DEL on top of the forbidden host code points.
  return is_forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

std::optional<UrlHost> parse_host(std::string_view input, bool is_opaque) {
  UrlHost host;
  // A bracketed host is IPv6 whatever the scheme. A lone "[" fails because its last byte is not
  // ']'.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    host.kind = UrlHost::Kind::Ipv6;
    host.ipv6 = *address;
    return host;
  }
  // Opaque hosts refuse forbidden host code points, then percent-encode C0 controls and non-ASCII
  // bytes instead of converting them.
  if (is_opaque) {
    for (char c : input)
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    if (input.empty()) return host;  // the empty host
    host.kind = UrlHost::Kind::Opaque;
    percent_encode_append(host.domain, input, kC0Control);
    return host;
  }
  std::optional<std::string> ascii;
  // The input is percent-decoded only when it holds a '%', which avoids a copy in the common case.
  if (input.find('%') == std::string_view::npos) {
    ascii = domain_to_ascii(input);
  } else {
    ascii = domain_to_ascii(percent_decode(input));
  }
  if (!ascii) return std::nullopt;
  // This check runs after domain to ASCII, so a forbidden byte that only appears after decoding,
  // such as the '/' from "%2F", fails here.
  for (char c : *ascii)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  // A domain whose last label is numeric must be a valid IPv4 address. So "1.2.3.4.5" and "foo.0x"
  // fail instead of becoming domains.
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::nullopt;
    host.kind = UrlHost::Kind::Ipv4;
    host.ipv4 = *ipv4;
    return host;
  }
  host.kind = UrlHost::Kind::Domain;
  host.domain = std::move(*ascii);
  return host;
}

}  // namespace url_detail
}  // namespace zvk

// Domain to ASCII through libidn2.
//
// The URL Standard asks for UTS #46 ToASCII with Transitional_Processing off, CheckHyphens off, CheckBidi
// and CheckJoiners on, UseSTD3ASCIIRules off and VerifyDnsLength off. libidn2 2.3.3 offers UTS #46
// mapping (IDN2_NONTRANSITIONAL, and STD3 rules only when IDN2_USE_STD3_ASCII_RULES is given) but always
// adds the IDNA2008 lookup checks on top, and has no switch for any of them. What we do about each:
//  - Label and domain length limits (VerifyDnsLength off): labels are handed to libidn2 one at a time, and
//    ASCII labels that are not "xn--" labels never reach it (UTS #46 only lower-cases them).
//  - IDNA2008 DISALLOWED code points that UTS #46 accepts (symbols and emoji, "NV8"/"XV8"): libidn2's
//    transitional mode checks UTS #46 validity only, and gives the same answer as non-transitional
//    processing for a label without deviation characters (sharp s, final sigma, ZWJ, ZWNJ); such a label is
//    retried in that mode.
//  - Hyphens (CheckHyphens off: "ab--c", "-x-" are fine): libidn2 refuses them; the label is retried with
//    each hyphen replaced by a letter the label does not hold (one that cannot compose with what follows
//    under NFC, so mapping and normalisation see the same label), and the hyphens are put back into
//    Punycode's basic code points, whose positions do not depend on which ASCII letters they are.
// Remaining differences: a label that needs the transitional retry skips libidn2's bidi check; a
// right-to-left label with hyphens is bidi-checked with letters in their place; libidn2 checks the bidi
// rule per label, not for the whole domain (an ASCII label such as "1a" next to a right-to-left label
// passes); and libidn2's Unicode tables are its own version.

#include <idn2.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "support/url_detail.h"

namespace zvk::url_detail {
namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::optional<std::string> idn2(const std::string& label, int flags, int* rc_out = nullptr) {
  char* out = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                                reinterpret_cast<std::uint8_t**>(&out), flags);
  std::unique_ptr<char, FreeDeleter> owner(out);
  if (rc_out) *rc_out = rc;
  if (rc != IDN2_OK || !out) return std::nullopt;
  return std::string(out);
}

bool has_deviation(std::string_view label) {
  // U+00DF, U+03C2, U+200C, U+200D in UTF-8.
  return label.find("\xc3\x9f") != std::string_view::npos ||
         label.find("\xcf\x82") != std::string_view::npos ||
         label.find("\xe2\x80\x8c") != std::string_view::npos ||
         label.find("\xe2\x80\x8d") != std::string_view::npos;
}

// libidn2 on one label, with the retries described above for what only IDNA2008 refuses.
std::optional<std::string> label_to_ascii(const std::string& label, bool allow_hyphen_retry = true) {
  int rc = 0;
  if (auto out = idn2(label, IDN2_NONTRANSITIONAL, &rc)) return out;
  if (rc == IDN2_DISALLOWED && !has_deviation(label)) {
    int rc2 = 0;
    if (auto out = idn2(label, IDN2_TRANSITIONAL, &rc2)) return out;
    rc = rc2;
  }
  if ((rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND) && allow_hyphen_retry) {
    // The marker stands in for each hyphen. "q" composes with nothing under NFC; ASCII letters compose
    // only with the combining marks U+0300..U+036F (UTF-8 lead bytes CC and CD), so another letter is
    // safe unless a hyphen comes before one of those.
    bool hyphen_before_mark = false;
    for (std::size_t i = 0; i + 1 < label.size(); ++i) {
      const auto next = static_cast<unsigned char>(label[i + 1]);
      if (label[i] == '-' && (next == 0xcc || next == 0xcd)) hyphen_before_mark = true;
    }
    char marker = 0;
    for (char candidate : std::string_view(hyphen_before_mark ? "q" : "qabcdefghijklmnoprstuvwxyz")) {
      bool present = false;
      for (char c : label)
        if ((c | 0x20) == candidate) present = true;
      if (!present) {
        marker = candidate;
        break;
      }
    }
    if (!marker) return std::nullopt;
    std::string replaced = label;
    std::size_t hyphens = 0;
    for (char& c : replaced) {
      if (c == '-') {
        c = marker;
        ++hyphens;
      }
    }
    auto out = label_to_ascii(replaced, false);
    if (!out) return std::nullopt;
    // The basic code points are the text after "xn--" up to the last "-", or the whole ASCII label.
    std::size_t begin = 0, end = out->size();
    if (out->starts_with("xn--")) {
      begin = 4;
      const std::size_t delimiter = out->rfind('-');
      end = delimiter == std::string::npos || delimiter < 4 ? 4 : delimiter;
    }
    std::size_t found = 0;
    for (std::size_t i = begin; i < end; ++i)
      if ((*out)[i] == marker) ++found;
    if (found != hyphens) return std::nullopt;  // mapping made a marker of its own: no way to tell
    for (std::size_t i = begin; i < end; ++i)
      if ((*out)[i] == marker) (*out)[i] = '-';
    return out;
  }
  return std::nullopt;
}

// RFC 3492 decoding of the text after "xn--", as UTF-8; none when it is not valid Punycode.
std::optional<std::string> punycode_decode(std::string_view input) {
  constexpr std::uint64_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700, kMax = 0x10ffff;
  std::vector<std::uint32_t> out;
  const std::size_t delimiter = input.rfind('-');
  std::size_t in = 0;
  if (delimiter != std::string_view::npos) {
    for (std::size_t k = 0; k < delimiter; ++k) {
      if (static_cast<unsigned char>(input[k]) >= 0x80) return std::nullopt;
      out.push_back(static_cast<unsigned char>(input[k]));
    }
    in = delimiter + 1;
  }
  auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
      delta /= kBase - kTmin;
      k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
  };
  std::uint64_t n = 128, i = 0, bias = 72;
  while (in < input.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint64_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const char c = input[in++];
      std::uint64_t digit;
      if (c >= '0' && c <= '9')
        digit = static_cast<std::uint64_t>(c - '0') + 26;
      else if (is_ascii_alpha(c))
        digit = static_cast<std::uint64_t>((c | 0x20) - 'a');
      else
        return std::nullopt;
      i += digit * w;
      if (i > kMax * 64) return std::nullopt;
      const std::uint64_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
      if (digit < t) break;
      w *= kBase - t;
      if (w > kMax * 64) return std::nullopt;
    }
    const std::uint64_t points = out.size() + 1;
    bias = adapt(i - old_i, points, old_i == 0);
    n += i / points;
    i %= points;
    if (n > kMax || (n >= 0xd800 && n <= 0xdfff)) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<std::uint32_t>(n));
    ++i;
  }
  std::string utf8;
  for (std::uint32_t cp : out) {
    if (cp < 0x80) {
      utf8.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      utf8.push_back(static_cast<char>(0xc0 | (cp >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      utf8.push_back(static_cast<char>(0xe0 | (cp >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      utf8.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      utf8.push_back(static_cast<char>(0xf0 | (cp >> 18)));
      utf8.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      utf8.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      utf8.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }
  return utf8;
}

// An "xn--" label is valid when it decodes to a label that is not only ASCII and that converts back to
// itself: that checks the decoded label with the same rules (and retries) as any other.
std::optional<std::string> ace_label_to_ascii(const std::string& label) {
  const auto decoded = punycode_decode(std::string_view(label).substr(4));
  if (!decoded || is_ascii(*decoded)) return std::nullopt;
  auto again = label_to_ascii(*decoded);
  if (!again || *again != label) return std::nullopt;
  return again;
}

// Code points that UTS #46 maps to "." split labels before mapping: U+3002, U+FF0E, U+FF61.
std::size_t separator_length(std::string_view s, std::size_t i) {
  if (s[i] == '.') return 1;
  if (i + 3 <= s.size()) {
    const std::string_view three = s.substr(i, 3);
    if (three == "\xe3\x80\x82" || three == "\xef\xbc\x8e" || three == "\xef\xbd\xa1") return 3;
  }
  return 0;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // ASCII without "xn--" labels: UTS #46 lower-cases it and changes nothing else.
  bool simple = is_ascii(domain);
  if (simple) {
    for (std::size_t start = 0; start <= domain.size();) {
      if (starts_with_xn(domain.substr(start))) {
        simple = false;
        break;
      }
      const std::size_t dot = domain.find('.', start);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  std::string out;
  out.reserve(domain.size());
  if (simple) {
    out.assign(domain);
    for (char& c : out)
      c = ascii_lower(c);
    return out;
  }
  // An ASCII forbidden domain code point survives mapping and fails the host anyway; refusing it here
  // also keeps a NUL from cutting a label short on its way through libidn2's C strings.
  for (char c : domain)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  const std::string repaired = is_valid_utf8(domain) ? std::string(domain) : utf8_repair(domain);
  std::string_view rest = repaired;
  std::string label;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rest.size();) {
    const std::size_t sep = i < rest.size() ? separator_length(rest, i) : 1;
    if (sep == 0) {
      ++i;
      continue;
    }
    label.assign(rest.substr(start, i - start));
    if (is_ascii(label) && !starts_with_xn(label)) {
      for (char c : label)
        out.push_back(ascii_lower(c));
    } else {
      for (char& c : label)
        c = ascii_lower(c);
      auto ascii =
          starts_with_xn(label) && is_ascii(label) ? ace_label_to_ascii(label) : label_to_ascii(label);
      if (!ascii) return std::nullopt;
      out += *ascii;
    }
    if (i < rest.size()) out.push_back('.');
    i += sep;
    start = i;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace zvk::url_detail

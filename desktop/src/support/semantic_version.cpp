/*
 * Parses, prints and orders semantic versions. parse_semantic_version peels the text from the
 * right: it cuts off build metadata at the first "+", then a pre-release at the first "-" of what
 * is left, then reads three dot-joined numbers. Each part is checked with the helpers in the
 * anonymous namespace, and the first failure is returned as one sentence naming the whole text.
 * precedence compares the three numbers, then the pre-release identifiers, and never looks at
 * build metadata, so two versions that differ only there compare equal.
 */
#include "support/semantic_version.h"

#include <algorithm>
#include <optional>

namespace zvk {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_digit);
}

// A decimal number without a leading zero that fits in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  // Leading zeros are refused ("01"), but "0" alone is accepted.
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Refuses the digit that would pass UINT64_MAX: with value 1844674407370955161, digit 5 still
    // fits (limit 1844674407370955161) and digit 6 does not (limit 1844674407370955160).
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Splits at "." into identifiers; every identifier non-empty and of [0-9A-Za-z-].
std::optional<std::vector<std::string>> split_identifiers(std::string_view s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part refuses "a..b", a leading or trailing dot, and an empty text after "+" or "-".
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return std::nullopt;
    parts.emplace_back(part);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out.push_back('.');
    out.append(p);
  }
  return out;
}

}  // namespace

std::string SemanticVersion::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out.append("-").append(join(pre_release));
  if (!build.empty()) out.append("+").append(join(build));
  return out;
}

std::strong_ordering precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version with a pre-release ranks below the same version without one.
  if (a.pre_release.empty() || b.pre_release.empty()) return b.pre_release.size() <=> a.pre_release.size();
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_numeric = all_digits(x);
    const bool y_numeric = all_digits(y);
    // Two numeric identifiers compare by value: "10" is longer than "9" and so is greater.
    if (x_numeric && y_numeric) {
      // Numeric identifiers have no leading zeros, so the longer one is the larger.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (x_numeric != y_numeric) {
      // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
      return x_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal, so the longer list wins: 1.0.0-alpha < 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto invalid = [text](std::string_view reason) {
    return Error("Invalid semantic version \"" + std::string(text) + "\": " + std::string(reason));
  };

  std::string_view rest = text;
  SemanticVersion version;

  // "+" is handled first, so a "-" inside the build metadata ("1.0.0+build-7") is never taken for
  // a pre-release.
  const std::size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    auto build = split_identifiers(rest.substr(plus + 1));
    if (!build) return invalid("the build metadata is not a list of identifiers");
    version.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  // The first "-" starts the pre-release; later dashes belong to identifiers, so "1.0.0-x-y" has
  // the single identifier "x-y".
  const std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    auto pre = split_identifiers(rest.substr(dash + 1));
    if (!pre) return invalid("the pre-release is not a list of identifiers");
    for (const auto& id : *pre) {
      if (all_digits(id) && id.size() > 1 && id.front() == '0') {
        return invalid("a numeric pre-release identifier has a leading zero");
      }
    }
    version.pre_release = std::move(*pre);
    rest = rest.substr(0, dash);
  }

  std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
  const char* const names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? rest.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return invalid("expected three numbers joined by \".\"");
    const std::string_view part = rest.substr(0, dot);
    const auto number = parse_number(part);
    if (!number) {
      return invalid(std::string("the ") + names[i] +
                     " number is not a decimal number without leading zeros");
    }
    *fields[i] = *number;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return version;
}

}  // namespace zvk

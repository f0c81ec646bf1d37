#pragma once

// Semantic versions (semver.org 2.0.0): MAJOR.MINOR.PATCH, an optional pre-release after "-" and optional
// build metadata after "+". Numeric parts have no leading zeros and fit in 64 bits.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace zvk {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;        // dot-separated identifiers

  std::string to_string() const;

  // Equality is exact (build metadata included); `precedence` is the ordering of the standard, which
  // ignores build metadata.
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

std::strong_ordering precedence(const SemanticVersion& a, const SemanticVersion& b);

// Fails with "Invalid semantic version \"<text>\": <reason>".
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace zvk

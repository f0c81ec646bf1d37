#pragma once

// The release document of the update server and the order of release versions.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"
#include "support/semantic_version.h"

namespace zvk::shell {

struct ReleaseEntry {
  std::string url;
  std::string signature;
  std::string key;  // the platform key it was found under; empty for the top-level entry
};

struct ReleaseDocument {
  SemanticVersion version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // With "platforms": the entries by platform key; without: the top-level entry (url and signature may
  // then be missing, which only the lookup reports).
  std::optional<std::vector<std::pair<std::string, ReleaseEntry>>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
  nlohmann::json raw;
};

// Reads the response body: "error decoding response body" when it is not JSON at all (the first error);
// otherwise the document or the reason it does not read as one (the second).
struct ReleaseRead {
  bool is_json = false;
  Result<ReleaseDocument> document = Error("error decoding response body");
};
ReleaseRead read_release_document(std::string_view body);

// The download entry for the first of `keys` that the document has.
Result<ReleaseEntry> find_release_entry(const ReleaseDocument& document,
                                        const std::vector<std::string>& keys);

// Major, minor, patch, then pre-release (none ranks above any), then build metadata (none ranks below
// any, identifiers compared like pre-release ones).
std::strong_ordering release_order(const SemanticVersion& a, const SemanticVersion& b);

// Checks RFC 3339 date-time text; the error is the reason.
Status check_rfc3339(std::string_view text);

}  // namespace zvk::shell

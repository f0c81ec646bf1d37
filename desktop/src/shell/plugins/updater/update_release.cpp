/*
 * Parses the update server's JSON release document into a ReleaseDocument, picks the download
 * entry for a platform and orders release versions. read_release_document first lets the JSON
 * parser build the value while a callback records any repeated key that matters, then
 * read_document checks each field's type and value. find_release_entry works on the finished
 * document, trying the caller's platform keys in turn. release_order and check_rfc3339 are
 * standalone checks: the first is used on parsed versions, the second by read_document on
 * `pub_date`.
 */
#include "shell/plugins/updater/update_release.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "support/url.h"

namespace zvk::shell {
namespace {

// The top-level members whose repetition is an error; "name" is listed because it stands in for
// "version".
constexpr std::array<std::string_view, 7> kReadMembers = {"version",   "name", "notes",    "pub_date",
                                                          "platforms", "url",  "signature"};

// Maps "name" to "version" so that a document holding both is reported as a duplicate `version`,
// the same text read_document gives.
std::string canonical_member(std::string_view key) {
  return key == "name" ? "version" : std::string(key);
}

Error invalid_type(std::string_view key, std::string_view expected) {
  return Error("invalid type for `" + std::string(key) + "`: expected " + std::string(expected));
}

// An absent or null member gives an empty optional; any other non-string value is a type error.
Result<std::optional<std::string>> optional_text(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return invalid_type(key, "a string");
  return std::optional<std::string>(it->get<std::string>());
}

// A download address is an absolute http or https URL; anything else would only fail at the install,
// and every retry of it the same way.
Status check_download_url(std::string_view text) {
  const auto url = Url::parse(text);
  if (!url) return Error("invalid value for `url`: the text is not an absolute URL");
  if (url->scheme() != "http" && url->scheme() != "https") {
    return Error("invalid value for `url`: the URL's scheme is not http or https");
  }
  return {};
}

// Both fields are required strings, and the URL is checked only after both are read; `key` stays
// empty until find_release_entry fills it.
Result<ReleaseEntry> read_entry(const nlohmann::json& value) {
  if (!value.is_object()) return Error("invalid type for a platform entry: expected an object");
  ReleaseEntry entry;
  for (std::string_view key : {"url", "signature"}) {
    auto it = value.find(key);
    if (it == value.end()) return Error("missing field `" + std::string(key) + "`");
    if (!it->is_string()) return invalid_type(key, "a string");
    (key == "url" ? entry.url : entry.signature) = it->get<std::string>();
  }
  ZVK_TRY(check_download_url(entry.url));
  return entry;
}

// Leading "v"s are all stripped, so "vv1.2.3" parses as "1.2.3". With a non-null "platforms"
// member the top-level `url` and `signature` are not read at all.
Result<ReleaseDocument> read_document(nlohmann::json raw) {
  if (!raw.is_object()) return Error("invalid type: expected a release object");
  ReleaseDocument doc;
  const bool has_version = raw.contains("version");
  const bool has_name = raw.contains("name");
  if (has_version && has_name) return Error("duplicate field `version`");
  if (!has_version && !has_name) return Error("missing field `version`");
  const nlohmann::json& version = raw.at(has_version ? "version" : "name");
  if (!version.is_string()) return invalid_type("version", "a string");
  std::string_view text = version.get_ref<const std::string&>();
  while (!text.empty() && text.front() == 'v')
    text.remove_prefix(1);
  ZVK_TRY_ASSIGN(doc.version, parse_semantic_version(text));
  ZVK_TRY_ASSIGN(doc.notes, optional_text(raw, "notes"));
  ZVK_TRY_ASSIGN(doc.pub_date, optional_text(raw, "pub_date"));
  if (doc.pub_date) {
    if (Status valid = check_rfc3339(*doc.pub_date); !valid) {
      return Error("invalid value for `pub_date`: " + valid.error().sentence());
    }
  }
  if (auto it = raw.find("platforms"); it != raw.end() && !it->is_null()) {
    if (!it->is_object()) return invalid_type("platforms", "an object");
    std::vector<std::pair<std::string, ReleaseEntry>> entries;
    for (const auto& [key, value] : it->items()) {
      auto entry = read_entry(value);
      if (!entry) return std::move(entry).error();
      entries.emplace_back(key, std::move(entry).value());
    }
    doc.platforms = std::move(entries);
  } else {
    ZVK_TRY_ASSIGN(doc.url, optional_text(raw, "url"));
    if (doc.url) ZVK_TRY(check_download_url(*doc.url));
    ZVK_TRY_ASSIGN(doc.signature, optional_text(raw, "signature"));
  }
  doc.raw = std::move(raw);
  return doc;
}

// Returns -1, 0 or 1. A numeric identifier ranks below a non-numeric one, and when one list is a
// prefix of the other the shorter ranks lower: ["alpha"] < ["alpha", "1"], and "9" < "10" because
// the longer digit string wins.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const auto numeric = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
  };
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool na = numeric(a[i]), nb = numeric(b[i]);
    if (na && nb) {
      // Numeric identifiers compare by value; without leading zeros, a longer one is larger.
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
      if (int c = a[i].compare(b[i]); c != 0) return c < 0 ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;
    } else if (int c = a[i].compare(b[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

// Fails when the range runs past the end, so callers can test a position without checking the
// length first.
bool digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}
// Assumes digits() has already passed for the same range.
int number(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i)
    v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

// The callback keeps every value (it always returns true); parsing without exceptions turns text
// that is not JSON into a discarded value, which leaves the default error and is_json false.
ReleaseRead read_release_document(std::string_view body) {
  // The parser keeps the last of a repeated member; the members we read must not be repeated, so the
  // keys of the top object and of each platform entry are watched while it reads.
  std::vector<std::string> path;
  // One key set per depth; an object starting at depth d clears seen[d + 1], the set its own keys
  // go into, so sibling platform entries never share keys.
  std::vector<std::set<std::string>> seen;
  std::optional<std::string> duplicate;
  auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    const auto d = static_cast<std::size_t>(depth);
    if (event == nlohmann::json::parse_event_t::object_start) {
      if (seen.size() < d + 2) seen.resize(d + 2);
      seen[d + 1].clear();
    } else if (event == nlohmann::json::parse_event_t::key) {
      if (path.size() < d + 1) path.resize(d + 1);
      if (seen.size() < d + 1) seen.resize(d + 1);
      const std::string& key = parsed.get_ref<const std::string&>();
      path[d] = key;
      bool read = false;
      // Depth 1 holds the top object's keys; depth 3 counts only while path[1] is "platforms", so
      // {"platforms": {"linux-x86_64": {"url": a, "url": b}}} reports `url`, while nested objects
      // under any other member are ignored.
      if (d == 1) {
        read = std::find(kReadMembers.begin(), kReadMembers.end(), key) != kReadMembers.end();
      } else if (d == 3 && path[1] == "platforms") {
        read = key == "url" || key == "signature";
      }
      const std::string name = d == 1 ? canonical_member(key) : key;
      // Only the first duplicate is kept, and it is reported in place of any other error
      // read_document would find.
      if (read && !seen[d].insert(name).second && !duplicate) duplicate = name;
    }
    return true;
  };
  nlohmann::json raw = nlohmann::json::parse(body.begin(), body.end(), watch, false);
  ReleaseRead out;
  if (raw.is_discarded()) return out;
  out.is_json = true;
  if (duplicate) {
    out.document = Error("duplicate field `" + *duplicate + "`");
  } else {
    out.document = read_document(std::move(raw));
  }
  return out;
}

// Without platforms, the top-level url and signature must both be present, and the entry's key is
// empty.
Result<ReleaseEntry> find_release_entry(const ReleaseDocument& document,
                                        const std::vector<std::string>& keys) {
  if (!document.platforms) {
    if (!document.url) return Error("the `url` field was not set on the updater response");
    if (!document.signature) return Error("the `signature` field was not set on the updater response");
    return ReleaseEntry{*document.url, *document.signature, ""};
  }
  // The caller's keys form the outer loop, so their order wins: with keys ["linux-x86_64-deb",
  // "linux-x86_64"] and only the second in the document, that entry comes back with key
  // "linux-x86_64".
  for (const std::string& key : keys) {
    for (const auto& [name, entry] : *document.platforms) {
      if (name == key) {
        ReleaseEntry found = entry;
        found.key = key;
        return found;
      }
    }
  }
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) list += ", ";
    list += "\"" + keys[i] + "\"";
  }
  list += "]";
  return Error("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

// Build metadata only breaks a tie in precedence; an empty build list is shorter than any other,
// so it ranks below.
std::strong_ordering release_order(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = precedence(a, b); c != 0) return c;
  const int build = compare_identifiers(a.build, b.build);
  return build < 0 ? std::strong_ordering::less
                   : (build > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// Accepts 'T', 't' or a space between date and time, and allows second 60.
Status check_rfc3339(std::string_view s) {
  // full-date "T" full-time: YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (!(digits(s, 0, 4) && s.size() > 4 && s[4] == '-' && digits(s, 5, 2) && s.size() > 7 && s[7] == '-' &&
        digits(s, 8, 2) && s.size() > 10 && (s[10] == 'T' || s[10] == 't' || s[10] == ' ') &&
        digits(s, 11, 2) && s.size() > 13 && s[13] == ':' && digits(s, 14, 2) && s.size() > 16 &&
        s[16] == ':' && digits(s, 17, 2))) {
    return Error("input contains invalid characters");
  }
  // Index 19 is just past the seconds; a fraction needs at least one digit, so ".5" moves `at` to
  // 21 and a bare "." fails.
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])))
      ++at;
    if (at == start) return Error("input contains invalid characters");
  }
  // Reached with no zone left after the time, as in text ending at the seconds.
  if (at >= s.size()) return Error("premature end of input");
  int offset_hour = 0, offset_minute = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    // A numeric offset takes exactly six characters, as "+05:30", so at + 6 must then be the end.
    if (!(digits(s, at + 1, 2) && s.size() > at + 3 && s[at + 3] == ':' && digits(s, at + 4, 2))) {
      return Error("input contains invalid characters");
    }
    offset_hour = number(s, at + 1, 2);
    offset_minute = number(s, at + 4, 2);
    at += 6;
  } else {
    return Error("input contains invalid characters");
  }
  if (at != s.size()) return Error("trailing input");
  const int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  const int hour = number(s, 11, 2), minute = number(s, 14, 2), second = number(s, 17, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A year divisible by 100 is a leap year only if it is also divisible by 400, so February 29
  // fails in such a year otherwise.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12) return Error("input is out of range");
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > days || hour > 23 || minute > 59 || second > 60 || offset_hour > 23 ||
      offset_minute > 59) {
    return Error("input is out of range");
  }
  return {};
}

}  // namespace zvk::shell

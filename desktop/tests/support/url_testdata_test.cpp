// The URL Standard's own test data, read where Debian installs it.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "support/url.h"

namespace zvk {
namespace {

// Opens the data file; when it is missing it records a non-fatal failure and returns an empty
// array, so the parse test checks nothing and its count floor then fails as well. A file that is
// present but not valid JSON makes parse throw.
nlohmann::json load(const char* path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "missing test data " << path << " (scripts/install-deps installs librust-url-dev)";
  if (!in) return nlohmann::json::array();
  return nlohmann::json::parse(in);
}

// Cases where this snapshot of the data and the current standard (as Node's URL implements it) differ.
// None are known for this snapshot; an entry is the case's input and base and the reason.
const std::set<std::pair<std::string, std::string>> kSnapshotDifferences = {};

TEST(UrlTestData, EveryCaseParsesAsTheStandardSays) {
  const nlohmann::json cases = load(ZVK_URL_TESTDATA);
  int checked = 0;
  for (const auto& c : cases) {
    // Plain strings among the cases are comments; they are skipped before the count, so they never
    // add to `checked`.
    if (!c.is_object()) continue;  // comments
    const std::string input = c["input"].get<std::string>();
    // An absent or null base becomes "" only for the skip key and the trace; the parse below is
    // then called without a base, so such a case is not the same as one whose base is the empty
    // string.
    const std::string base = c["base"].is_string() ? c["base"].get<std::string>() : std::string();
    if (kSnapshotDifferences.contains({input, base})) continue;
    SCOPED_TRACE("input: \"" + input + "\" base: \"" + base + "\"");
    ++checked;
    const auto url = c["base"].is_string() ? Url::parse(input, base) : Url::parse(input);
    if (c.value("failure", false)) {
      // Google Test builds the streamed message only when the check fails, so `url->href()` runs
      // only when `url` holds a value.
      EXPECT_FALSE(url) << "parsed as " << url->href();
      continue;
    }
    // ASSERT ends the whole test function, so one case that should parse but does not stops every
    // case after it.
    ASSERT_TRUE(url) << "failed to parse";
    EXPECT_EQ(url->href(), c["href"].get<std::string>());
    if (c.contains("origin")) {
      EXPECT_EQ(url->origin().serialize(), c["origin"].get<std::string>());
    }
    EXPECT_EQ(url->protocol(), c["protocol"].get<std::string>());
    EXPECT_EQ(url->username(), c["username"].get<std::string>());
    EXPECT_EQ(url->password(), c["password"].get<std::string>());
    EXPECT_EQ(url->host(), c["host"].get<std::string>());
    EXPECT_EQ(url->hostname(), c["hostname"].get<std::string>());
    EXPECT_EQ(url->port(), c["port"].get<std::string>());
    EXPECT_EQ(url->pathname(), c["pathname"].get<std::string>());
    EXPECT_EQ(url->search(), c["search"].get<std::string>());
    EXPECT_EQ(url->hash(), c["hash"].get<std::string>());
    // The href is a fixed point of the parser.
    const auto again = Url::parse(url->href());
    ASSERT_TRUE(again) << "href does not parse again: " << url->href();
    EXPECT_EQ(again->href(), url->href());
  }
  // The floor keeps a truncated or wrong data file from passing with few cases.
  EXPECT_GT(checked, 600);
}

// `set` is the setter under test; the JSON's string value converts to its optional argument, so it
// is never nullopt here.
void check_setter(const char* name, void (Url::*set)(std::optional<std::string_view>)) {
  const nlohmann::json all = load(ZVK_URL_SETTERS_TESTDATA);
  for (const auto& c : all[name]) {
    const std::string href = c["href"].get<std::string>();
    const std::string value = c["new_value"].get<std::string>();
    SCOPED_TRACE(std::string(name) + " on \"" + href + "\" to \"" + value + "\"");
    auto url = Url::parse(href);
    ASSERT_TRUE(url);
    ((*url).*set)(value);
    const auto& want = c["expected"];
    // Only the fields the case lists in "expected" are compared.
    if (want.contains("href")) {
      EXPECT_EQ(url->href(), want["href"].get<std::string>());
    }
    if (want.contains("search")) {
      EXPECT_EQ(url->search(), want["search"].get<std::string>());
    }
    if (want.contains("hash")) {
      EXPECT_EQ(url->hash(), want["hash"].get<std::string>());
    }
    if (want.contains("pathname")) {
      EXPECT_EQ(url->pathname(), want["pathname"].get<std::string>());
    }
  }
}

TEST(UrlTestData, SearchSetterEncodesAndRemovesTheQuery) {
  check_setter("search", &Url::set_search);
}

TEST(UrlTestData, HashSetterEncodesAndRemovesTheFragment) {
  // The hash cases go through `set_fragment`.
  check_setter("hash", &Url::set_fragment);
}

}  // namespace
}  // namespace zvk

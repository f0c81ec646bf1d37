/*
 * Tests parse_semantic_version, to_string and precedence. Each well-formed text must parse to its
 * fields and print back unchanged. Malformed text must be refused with a sentence that begins by
 * quoting the text. A chain of versions must order strictly in both directions, and build metadata
 * must not affect order.
 */
#include "support/semantic_version.h"

#include <gtest/gtest.h>

namespace zvk {
namespace {

TEST(SemanticVersion, ParsesTheStandardForms) {
  struct Case {
    const char* text;
    SemanticVersion want;
  };
  // The last case is 2^64 - 1, the largest 64-bit unsigned value; the refused list holds one more,
  // so a component that overflows must fail rather than wrap.
  const Case cases[] = {
      {"2026.10.12", {2026, 10, 12, {}, {}}},
      {"0.0.0", {0, 0, 0, {}, {}}},
      {"1.2.3-alpha.1", {1, 2, 3, {"alpha", "1"}, {}}},
      {"1.2.3+build.5", {1, 2, 3, {}, {"build", "5"}}},
      {"1.2.3-rc-1+001", {1, 2, 3, {"rc-1"}, {"001"}}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, {}, {}}},
  };
  for (const auto& c : cases) {
    auto v = parse_semantic_version(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().sentence();
    EXPECT_EQ(*v, c.want) << c.text;
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemanticVersion, RefusesMalformedTextWithTheTextInTheSentence) {
  const char* const cases[] = {
      "",
      "2026.10",
      "2026.10.12.0",
      "v1.2.3",
      "01.2.3",
      "1.02.3",
      "1.2.03",
      "1.2.3-",
      "1.2.3+",
      "1.2.3-a..b",
      "1.2.3-01",
      "1.2.3-a_b",
      " 1.2.3",
      "1.2.3 ",
      "1..3",
      "-1.2.3",
      "18446744073709551616.0.0",
  };
  for (const char* text : cases) {
    auto v = parse_semantic_version(text);
    ASSERT_FALSE(v.ok()) << '"' << text << '"';
    EXPECT_TRUE(v.error().sentence().starts_with("Invalid semantic version \"" + std::string(text) + "\": "))
        << v.error().sentence();
  }
}

TEST(SemanticVersion, PrecedenceFollowsTheStandard) {
  // Each is lower than the next (semver.org's own example chain, and the number fields).
  const char* const chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                               "1.0.1",        "1.2.0",         "2026.9.30",        "2026.10.12"};
  // Only neighbouring pairs are compared, each both ways; twelve entries give eleven pairs.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    const auto a = parse_semantic_version(chain[i]).value();
    const auto b = parse_semantic_version(chain[i + 1]).value();
    EXPECT_EQ(precedence(a, b), std::strong_ordering::less) << chain[i] << " < " << chain[i + 1];
    EXPECT_EQ(precedence(b, a), std::strong_ordering::greater) << chain[i + 1] << " > " << chain[i];
  }
  // Versions that differ only after "+" compare equal, unlike the prerelease tags after "-" in the
  // chain.
  EXPECT_EQ(precedence(parse_semantic_version("1.0.0+a").value(), parse_semantic_version("1.0.0+b").value()),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace zvk

/*
 * Checks three environment helpers against tables of inputs. env_var must give the value only when
 * its bytes are well-formed UTF-8. env_path must give the raw bytes as a path whatever they are.
 * parse_u32_decimal must accept only ASCII digits whose value fits in 32 bits. Every case reuses
 * the one variable name ZVK_TEST_ENV_VAR through a ScopedEnv made inside the loop, so each
 * iteration sees only its own value.
 */
#include "support/env.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_dir.h"

namespace zvk {
namespace {

using zvk::test::ScopedEnv;

// An empty value is a value and comes back as an empty string. std::nullopt is kept for an unset
// variable or bytes that are not well-formed UTF-8, and a value is returned unchanged, spaces
// included.
TEST(EnvVar, UnsetAndInvalidUtf8CountAsUnset) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::string()},
      {"https://example.test", std::string("https://example.test")},
      {" padded ", std::string(" padded ")},
      {"caf\xc3\xa9", std::string("caf\xc3\xa9")},
      {"\xf0\x9f\x98\x80", std::string("\xf0\x9f\x98\x80")},
      {"bad\xff", std::nullopt},
      {"\xc3", std::nullopt},              // cut short
      {"\xc0\xaf", std::nullopt},          // overlong
      {"\xed\xa0\x80", std::nullopt},      // surrogate
      {"\xf4\x90\x80\x80", std::nullopt},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    ScopedEnv env("ZVK_TEST_ENV_VAR", c.value);
    // The streamed text labels a failing case with its raw value, or with "(unset)" when the case
    // leaves the variable unset.
    EXPECT_EQ(env_var("ZVK_TEST_ENV_VAR"), c.want) << (c.value ? c.value : "(unset)");
  }
}

TEST(EnvPath, TheValueIsThePathByteForByteWhateverItsBytes) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::filesystem::path> want;
  };
  // Unlike env_var, env_path refuses no bytes: the malformed sequences that env_var treats as
  // unset come back here as paths, and only an unset variable gives std::nullopt.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::filesystem::path()},
      {" relative/dir ", std::filesystem::path(" relative/dir ")},
      {"/abs/caf\xc3\xa9", std::filesystem::path("/abs/caf\xc3\xa9")},
      {"/abs/bad\xff\xfe", std::filesystem::path("/abs/bad\xff\xfe")},
      {"\xc3", std::filesystem::path("\xc3")},
  };
  for (const auto& c : cases) {
    ScopedEnv env("ZVK_TEST_ENV_VAR", c.value);
    const auto got = env_path("ZVK_TEST_ENV_VAR");
    EXPECT_EQ(got, c.want) << (c.value ? c.value : "(unset)");
    // Path equality compares element by element. Comparing native() as well requires the stored
    // string to be exactly the bytes of the value.
    if (got && c.want) {
      EXPECT_EQ(got->native(), c.want->native()) << "the bytes are not those of the value";
    }
  }
}

TEST(ParseU32Decimal, AcceptsDigitsOnlyWithinRange) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> want;
  };
  // Leading zeros are accepted, so "0004294967295" gives 4294967295, the largest value; one more
  // overflows to std::nullopt. A sign, a space, a newline, a dot, a hex prefix, an exponent or a
  // non-ASCII digit makes the whole text fail.
  const Case cases[] = {
      {"0", 0u},
      {"1", 1u},
      {"007", 7u},
      {"4294967295", 4294967295u},
      {"0004294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1\n", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_u32_decimal(c.text), c.want) << '"' << c.text << '"';
}

}  // namespace
}  // namespace zvk

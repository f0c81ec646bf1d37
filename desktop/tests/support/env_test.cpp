#include "support/env.h"

#include <gtest/gtest.h>

#include "test_dir.h"

namespace zvk {
namespace {

using zvk::test::ScopedEnv;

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
    EXPECT_EQ(env_var("ZVK_TEST_ENV_VAR"), c.want) << (c.value ? c.value : "(unset)");
  }
}

TEST(ParseU32Decimal, AcceptsDigitsOnlyWithinRange) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> want;
  };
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

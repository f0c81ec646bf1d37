/*
 * Reads environment variables as UTF-8 text or as raw paths, and parses strict unsigned 32-bit
 * decimals.
 */
#include "support/env.h"

#include <cstdlib>

#include "support/text.h"

namespace zvk {

std::optional<std::string> env_var(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  // A value that is not UTF-8 counts as unset here, while env_path returns the same bytes as a
  // path.
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::filesystem::path> env_path(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(std::string(value));
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // A 64-bit accumulator cannot overflow: the bound is checked after each digit, so at most
  // 4294967295 × 10 + 9 is ever computed. "4294967296" fails only at its last digit.
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace zvk

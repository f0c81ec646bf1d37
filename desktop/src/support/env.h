#pragma once

// Reading the process environment. The client never changes its own environment after start-up, so
// reading it from any thread is safe.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zvk {

// The value of the variable, or none when it is unset or its value is not valid UTF-8. An empty value
// is a value.
std::optional<std::string> env_var(const std::string& name);

// The value of the variable taken as a path, byte for byte, or none when it is unset: a Linux path
// need not be text, so a value that is not UTF-8 is still the path it names. An empty value is a value.
std::optional<std::filesystem::path> env_path(const std::string& name);

// Strict unsigned 32-bit decimal: one or more ASCII digits and nothing else (no sign, no blanks, no
// fraction), at most 4294967295. Leading zeros are accepted ("007" is 7), as the usual integer parsers
// of other languages accept them, so a value that another program wrote with padding still reads.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

}  // namespace zvk

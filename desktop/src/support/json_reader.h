#pragma once

// The strict JSON reader: exactly one JSON value (RFC 8259) in UTF-8, with nothing around it but blanks,
// tabs, carriage returns and line feeds. Stricter than a plain parser:
//   - a byte-order mark at the start is refused;
//   - an object that names one member twice is refused (no "last one wins"), unless the options say
//     that the last one counts;
//   - containers may nest at most kJsonDepthLimit levels ([[1]] is two levels), or the options' fewer;
//   - no more values are read (every scalar, array and object, members' values included) than the
//     options allow;
//   - text that is not valid UTF-8, inside strings or out, is refused, and so are \u escapes of lone
//     surrogates;
//   - a number too large for a double is refused. Integers are kept exactly when they fit in 64 bits
//     (unsigned for those >= 0, signed for negative ones) and become doubles otherwise.
// Errors are short sentences of ours, for example "JSON syntax error at byte 7" (bytes are counted from 1).
// Nothing is thrown.

#include "support/result.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zvk {

inline constexpr std::size_t kJsonDepthLimit = 128;

struct JsonReadOptions {
  enum class DuplicateMembers { Refuse, LastCounts };
  DuplicateMembers duplicate_members = DuplicateMembers::Refuse;
  std::size_t max_depth = kJsonDepthLimit;  // at most kJsonDepthLimit
  std::size_t max_values = SIZE_MAX;
};

Result<nlohmann::json> read_json(std::string_view text);
// With `too_many_values`, when given, set to whether the text held more values than the options allow.
Result<nlohmann::json> read_json(std::string_view text, const JsonReadOptions& options,
                                 bool* too_many_values = nullptr);

}  // namespace zvk

#pragma once

// The strict JSON reader: exactly one JSON value (RFC 8259) in UTF-8, with nothing around it but blanks,
// tabs, carriage returns and line feeds. Stricter than a plain parser:
//   - a byte-order mark at the start is refused;
//   - an object that names one member twice is refused (no "last one wins");
//   - containers may nest at most kJsonDepthLimit levels ([[1]] is two levels);
//   - text that is not valid UTF-8, inside strings or out, is refused, and so are \u escapes of lone
//     surrogates;
//   - a number too large for a double is refused. Integers are kept exactly when they fit in 64 bits
//     (unsigned for those >= 0, signed for negative ones) and become doubles otherwise.
// Errors are short sentences of ours, for example "JSON syntax error at byte 7" (bytes are counted from 1).
// Nothing is thrown.

#include "support/result.h"

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zvk {

inline constexpr std::size_t kJsonDepthLimit = 128;

Result<nlohmann::json> read_json(std::string_view text);

}  // namespace zvk

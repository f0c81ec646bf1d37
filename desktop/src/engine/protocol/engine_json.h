#pragma once

// The JSON text of the engine's lines, read and written in one pass each. Both follow the rules that
// nlohmann's own parser and compact writer follow, so that a line means the same either way; they are
// here because every line of the engine's traffic goes through them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace zvk {

// One JSON value with nothing around it but blanks, tabs, carriage returns and line feeds. None when the
// text is not JSON, when arrays and objects nest kJsonDepthLimit or more levels deep, when a string is
// not valid UTF-8 or holds a \u escape of a lone surrogate, or when a number is too large for a double.
// A member named twice counts with its last value. Integers are kept exactly when they fit in 64 bits
// (unsigned for those >= 0, signed for negative ones) and become doubles otherwise.
// At most kEngineJsonValuesMax values (every scalar, array and object, members' values included) are
// read: more is none too, with `too_many_values` set when given.
std::optional<nlohmann::json> read_engine_json(std::string_view text, bool* too_many_values = nullptr);

// Far beyond any message of the engine's (its largest holds a few dozen values), and what keeps one
// line of the output from growing some hundred MiB once parsed: a 16 MiB line of "{}," is 5.6 million
// values and 430 MiB in memory.
inline constexpr std::size_t kEngineJsonValuesMax = 65536;

// Appends the compact JSON text of `value` to `out`: object members in the value's (byte) order,
// strings escaped as \" \\ \b \f \n \r \t and \u00xx for the other characters below U+0020, everything
// else as it is; floating-point numbers in their shortest round-trip form with a fractional part or an
// exponent ("80.0"), NaN and infinities as null. A string that is not valid UTF-8 is refused
// ("JSON string is not valid UTF-8"); `out` may then hold part of the text.
Status write_engine_json(const nlohmann::json& value, std::string& out);

}  // namespace zvk

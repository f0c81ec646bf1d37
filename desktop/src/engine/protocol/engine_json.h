#pragma once

// The rules of the JSON text of the engine's lines, as options of the one JSON reader: a member named
// twice counts with its last value, arrays and objects nest fewer than kJsonDepthLimit levels, and no
// line holds more than kEngineJsonValuesMax values. The lines are written by the compact writer.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/json_reader.h"

namespace zvk {

// Far beyond any message of the engine's (its largest holds a few dozen values), and what keeps one
// line of the output from growing some hundred MiB once parsed: a 16 MiB line of "{}," is 5.6 million
// values and 430 MiB in memory.
inline constexpr std::size_t kEngineJsonValuesMax = 65536;

inline constexpr JsonReadOptions kEngineLineJson{
    .duplicate_members = JsonReadOptions::DuplicateMembers::LastCounts,
    .max_depth = kJsonDepthLimit - 1,
    .max_values = kEngineJsonValuesMax,
};

// One JSON value by the engine's rules, none when the text is not one; `too_many_values`, when given,
// set to whether it held more values than a line may.
std::optional<nlohmann::json> read_engine_json(std::string_view text, bool* too_many_values = nullptr);

}  // namespace zvk

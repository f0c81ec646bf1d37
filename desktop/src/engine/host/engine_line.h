#pragma once

// The only way to write to the engine: one message as one line into the running process's input.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/host/engine_host.h"
#include "support/result.h"

namespace zvk {

// Writes `message` as compact JSON and a line feed to the stored engine process, or to the process of
// `generation` only when one is named. The write is bounded by the host's write deadline: an engine
// that does not read fails the write instead of holding every writer up, and a line that went in only
// in part marks the process's input broken and kills the process, so that the supervisor starts the
// engine again instead of the engine reading a torn line.
Status send_engine_line(EngineHost& host, std::optional<std::uint64_t> generation,
                        const nlohmann::json& message);
// The same, giving the output of the process that the line went to.
Status send_engine_line(EngineHost& host, std::optional<std::uint64_t> generation,
                        const nlohmann::json& message, std::shared_ptr<EngineOutputTurn>& output);
// The same with the write's deadline given: a caller whose bound began before this call (a page call
// that waited for its thread) counts that time in.
Status send_engine_line(EngineHost& host, std::optional<std::uint64_t> generation,
                        const nlohmann::json& message, std::shared_ptr<EngineOutputTurn>& output,
                        std::chrono::steady_clock::time_point deadline);

// The same for a message already written as its line by engine_line_text: for a writer that answers
// otherwise when its message cannot be written.
Status send_engine_line_text(EngineHost& host, std::optional<std::uint64_t> generation,
                             std::string_view line);

}  // namespace zvk

#pragma once

// Reading the engine's output: one JSON object per line, requests of the engine and replies to the
// client's own requests; every other line is passed over.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/host/engine_host.h"
#include "engine/protocol/engine_output_busy.h"
#include "engine/protocol/reply_slot.h"

namespace zvk {

inline constexpr std::string_view kEngineRequestFailedText =
    "The desktop engine could not complete this request.";
inline constexpr std::string_view kEngineLineTooLargeLine =
    "ZVK Quorvel desktop engine wrote an output line of more than 65536 JSON values; its output is no longer "
    "read.";

// One line of the engine's output (without its line end), as the reader takes it.
struct EngineLine {
  // TooLarge: JSON of more values than any message holds (kEngineJsonValuesMax), a fault of the engine.
  enum class Kind { Ignored, Request, Reply, TooLarge };
  Kind kind = Kind::Ignored;
  std::string id;
  std::string method;                      // request
  nlohmann::json params;                   // request: null when absent
  ReplyOutcome outcome{nlohmann::json()};  // reply
};

// The line must be valid UTF-8 (the reader stops at one that is not).
EngineLine classify_engine_line(std::string_view line);

// The outcome of a reply object: its "result" (null when absent) when "ok" is true, else its
// "/error/message" text, else the default failure text.
ReplyOutcome engine_reply_outcome(const nlohmann::json& reply);
ReplyOutcome engine_reply_outcome(nlohmann::json&& reply);  // takes the result out

// Handles one line of the output of the process of `generation` (without its line end, valid UTF-8):
// starts a thread for an engine request, or hands its busy reply to `busy` (that process's) beyond the
// requests served at once; hands a reply to its waiter. Never writes to the engine, so that no engine
// which does not read its input holds up the reading of its output. `stop` is set when the reading has
// to end.
void handle_engine_line(const std::shared_ptr<EngineHost>& host, std::string_view text,
                        std::uint64_t generation, EngineBusyReplies& busy, bool& stop);

}  // namespace zvk

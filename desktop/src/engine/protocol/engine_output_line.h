#pragma once

// The lines of the engine's output, as the client reads them: one JSON object per line, requests of the
// engine and replies to the client's own requests; every other line is passed over.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/protocol/reply_slot.h"

namespace zvk {

inline constexpr std::string_view kEngineRequestFailedText =
    "The desktop engine could not complete this request.";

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

}  // namespace zvk

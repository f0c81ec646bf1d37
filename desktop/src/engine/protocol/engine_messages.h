#pragma once

// The lines the client writes to the engine, each built as one JSON object value. Object values keep
// their members in byte order of their names, nested ones too, so every line goes out in that order
// whatever order it was built in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/protocol/engine_identity.h"
#include "support/result.h"

namespace zvk {

// "shell-" followed by the request number.
std::string engine_request_id(std::uint64_t number);

nlohmann::json make_request_message(std::string_view id, std::string_view method, nlohmann::json params);
// The client's identity question: method "host.identity" with empty params.
nlohmann::json make_identity_request_message(std::string_view id);
nlohmann::json make_reply_success_message(std::string_view id, nlohmann::json result);
nlohmann::json make_reply_failure_message(std::string_view id, std::string_view error_message);
// The reply to a request of the engine: {"id","ok":true,"result","type":"reply"} for a result,
// {"error":{"message"},"id","ok":false,"type":"reply"} for a failure.
nlohmann::json make_engine_reply_message(std::string_view id, const Result<nlohmann::json>& outcome);
// The session token, or null.
nlohmann::json make_session_message(const std::optional<std::string>& token);
nlohmann::json make_identity_message(const EngineIdentity& identity);

enum class PowerSource { Ac, Battery, Unknown };
std::string_view power_source_name(PowerSource source);
// The battery level is always a floating-point number (80 goes out as 80.0), or null.
nlohmann::json make_power_message(std::optional<double> battery_percent, PowerSource source);
nlohmann::json make_shutdown_message();

// The wire form of a message: compact JSON and one line feed.
Result<std::string> engine_line_text(const nlohmann::json& message);

inline constexpr std::string_view kEngineReplyUnwritableText =
    "Unable to write the reply to the desktop engine";

// The line of the reply to a request of the engine. An outcome whose result or sentence the line writer
// refuses (text that is not UTF-8) is answered with the failure kEngineReplyUnwritableText, ": " and the
// writer's cause instead, so that the request is still answered. Fails only when that reply cannot be
// written either.
Result<std::string> engine_reply_line_text(std::string_view id, const Result<nlohmann::json>& outcome);

}  // namespace zvk

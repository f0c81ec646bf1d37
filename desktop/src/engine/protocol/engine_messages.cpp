/*
 * Builds the JSON messages the shell sends to the engine and turns each into one newline-ended
 * line of compact JSON. Every message carries a "type" member naming its kind; requests and
 * replies also carry the id that pairs a reply with its request.
 */
#include "engine/protocol/engine_messages.h"

#include "support/json_writer.h"

namespace zvk {

std::string engine_request_id(std::uint64_t number) {
  // For example, 7 becomes "shell-7".
  return "shell-" + std::to_string(number);
}

nlohmann::json make_request_message(std::string_view id, std::string_view method, nlohmann::json params) {
  nlohmann::json message = nlohmann::json::object();
  message["type"] = "request";
  message["id"] = std::string(id);
  message["method"] = std::string(method);
  message["params"] = std::move(params);
  return message;
}

nlohmann::json make_identity_request_message(std::string_view id) {
  return make_request_message(id, "host.identity", nlohmann::json::object());
}

nlohmann::json make_reply_success_message(std::string_view id, nlohmann::json result) {
  nlohmann::json message = nlohmann::json::object();
  message["type"] = "reply";
  message["id"] = std::string(id);
  message["ok"] = true;
  message["result"] = std::move(result);
  return message;
}

nlohmann::json make_reply_failure_message(std::string_view id, std::string_view error_message) {
  nlohmann::json message = nlohmann::json::object();
  message["type"] = "reply";
  message["id"] = std::string(id);
  message["ok"] = false;
  // The error is an object holding only the message text, e.g. {"message":"..."}.
  message["error"] = nlohmann::json::object({{"message", std::string(error_message)}});
  return message;
}

nlohmann::json make_engine_reply_message(std::string_view id, const Result<nlohmann::json>& outcome) {
  if (outcome) return make_reply_success_message(id, *outcome);
  // A failed outcome reaches the engine as its sentence alone.
  return make_reply_failure_message(id, outcome.error().sentence());
}

nlohmann::json make_session_message(const std::optional<std::string>& token) {
  nlohmann::json message = nlohmann::json::object();
  message["type"] = "session";
  // A missing token is sent as JSON null, so the member is always present.
  message["token"] = token ? nlohmann::json(*token) : nlohmann::json(nullptr);
  return message;
}

nlohmann::json make_identity_message(const EngineIdentity& identity) {
  nlohmann::json message = nlohmann::json::object();
  message["type"] = "identity";
  message["deviceId"] = identity.deviceId;
  message["sessionId"] = identity.sessionId;
  return message;
}

std::string_view power_source_name(PowerSource source) {
  switch (source) {
    case PowerSource::Ac:
      return "ac";
    case PowerSource::Battery:
      return "battery";
    case PowerSource::Unknown:
      break;
  }
  // Unknown and any value outside the named enumerators both give "unknown".
  return "unknown";
}

nlohmann::json make_power_message(std::optional<double> battery_percent, PowerSource source) {
  nlohmann::json message = nlohmann::json::object();
  message["type"] = "power";
  message["batteryPercent"] = battery_percent ? nlohmann::json(*battery_percent) : nlohmann::json(nullptr);
  message["source"] = std::string(power_source_name(source));
  return message;
}

nlohmann::json make_shutdown_message() {
  return nlohmann::json::object({{"type", "shutdown"}});
}

Result<std::string> engine_line_text(const nlohmann::json& message) {
  ZVK_TRY_ASSIGN(std::string text, write_json_compact(message));
  // JSON text escapes newlines inside strings, so this newline is the only one and ends the line.
  text.push_back('\n');
  return text;
}

Result<std::string> engine_reply_line_text(std::string_view id, const Result<nlohmann::json>& outcome) {
  auto line = engine_line_text(make_engine_reply_message(id, outcome));
  // When the reply cannot be written, a failure reply naming the cause takes its place, so the
  // engine still gets an answer for the id; only when that also fails is the error returned.
  if (line) return line;
  return engine_line_text(
      make_reply_failure_message(id, Error::caused(kEngineReplyUnwritableText, line.error()).sentence()));
}

}  // namespace zvk

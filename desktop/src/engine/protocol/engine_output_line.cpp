/*
 * Turns one line of engine output into an EngineLine. read_engine_json parses it, and its "type"
 * decides whether it is a request or a reply. A reply's outcome is then derived from "ok",
 * "result" and "error" by engine_reply_outcome.
 */
#include "engine/protocol/engine_output_line.h"

#include "engine/protocol/engine_json.h"

namespace zvk {

ReplyOutcome engine_reply_outcome(const nlohmann::json& reply) {
  // The copy lets the consuming overload move the result out without touching the caller's value.
  return engine_reply_outcome(nlohmann::json(reply));
}

ReplyOutcome engine_reply_outcome(nlohmann::json&& reply) {
  auto ok = reply.find("ok");
  // "ok" must be the boolean true; any other value falls through to the error reading.
  if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
    auto result = reply.find("result");
    return result == reply.end() ? nlohmann::json() : std::move(*result);
  }
  auto error = reply.find("error");
  if (error != reply.end() && error->is_object()) {
    auto message = error->find("message");
    if (message != error->end() && message->is_string()) return Error(message->get<std::string>());
  }
  // Reached when "error" is not an object or its "message" is not a string.
  return Error(std::string(kEngineRequestFailedText));
}

EngineLine classify_engine_line(std::string_view text) {
  EngineLine line;
  bool too_many_values = false;
  std::optional<nlohmann::json> parsed = read_engine_json(text, &too_many_values);
  // A parse that exceeds the value limit keeps the TooLarge kind unless a request or reply is
  // recognised below.
  if (too_many_values) line.kind = EngineLine::Kind::TooLarge;
  if (!parsed || !parsed->is_object()) return line;
  nlohmann::json& value = *parsed;
  auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return line;
  const auto& kind = type->get_ref<const std::string&>();
  auto id = value.find("id");
  if (kind == "request") {
    auto method = value.find("method");
    // A request needs both a string id and a string method; otherwise it is Ignored.
    if (id == value.end() || !id->is_string() || method == value.end() || !method->is_string()) return line;
    line.kind = EngineLine::Kind::Request;
    line.id = std::move(id->get_ref<std::string&>());
    line.method = std::move(method->get_ref<std::string&>());
    if (auto params = value.find("params"); params != value.end()) line.params = std::move(*params);
  } else if (kind == "reply") {
    if (id == value.end() || !id->is_string()) return line;
    line.kind = EngineLine::Kind::Reply;
    line.id = std::move(id->get_ref<std::string&>());
    // The id was moved out first; the rest of the object is consumed for its outcome.
    line.outcome = engine_reply_outcome(std::move(value));
  }
  return line;
}

}  // namespace zvk

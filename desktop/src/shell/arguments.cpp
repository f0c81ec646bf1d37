/*
 * Reads named arguments out of a command call's JSON-object payload and turns every failure into
 * one "invalid args" error naming the key and the command. arg_value does the lookup that the
 * string readers share, read_string checks the found value with the record reader's string
 * decoder, and arg_optional_string maps an absent key to none while a bytes payload still fails.
 */
#include "shell/arguments.h"

#include "support/record_reader.h"

namespace zvk::shell {

namespace {

Result<std::string> read_string(const CommandCall& call, std::string_view key, const nlohmann::json& value) {
  std::string out, error;
  if (!record_detail::decode(value, out, error)) return invalid_args(call.command, key, error);
  return out;
}

}  // namespace

Error invalid_args(std::string_view command, std::string_view key, std::string_view cause) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return Error(std::move(text));
}

Result<nlohmann::json> arg_value(const CommandCall& call, std::string_view key) {
  const auto* json = std::get_if<nlohmann::json>(&call.payload);
  if (!json) {
    return invalid_args(call.command, key,
                        "command " + call.command + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  }
  // A payload that is JSON but not an object (an array, a number) falls through to the missing-key
  // cause, as an absent member does.
  if (json->is_object()) {
    auto it = json->find(key);
    if (it != json->end()) return *it;
  }
  return invalid_args(call.command, key,
                      "command " + call.command + " missing required key " + std::string(key));
}

Result<std::string> arg_string(const CommandCall& call, std::string_view key) {
  ZVK_TRY_ASSIGN(nlohmann::json value, arg_value(call, key));
  return read_string(call, key, value);
}

Result<std::optional<std::string>> arg_optional_string(const CommandCall& call, std::string_view key) {
  auto value = arg_value(call, key);
  if (!value) {
    // arg_value fails for a bytes payload and for a missing key alike; only the bytes case keeps
    // its error, so an absent key or a non-object payload reads as none.
    if (std::holds_alternative<Bytes>(call.payload)) return std::move(value).error();
    return std::optional<std::string>();
  }
  // An explicit JSON null also gives none, before any string decoding is tried.
  if (value->is_null()) return std::optional<std::string>();
  ZVK_TRY_ASSIGN(std::string text, read_string(call, key, *value));
  return std::optional<std::string>(std::move(text));
}

std::string unmanaged_argument_text(std::string_view command, std::string_view key,
                                    std::string_view type_name) {
  std::string text = "state not managed for argument `";
  text.append(key).append("` of command `").append(command).append("`: ");
  text.append(unmanaged_state_text(type_name));
  return text;
}

}  // namespace zvk::shell

#include "shell/arguments.h"

namespace zvk::shell {

namespace {

// TEMPORARY: stands in for the record reader's invalid-type cause until support/record_reader.h lands.
std::string invalid_type_cause(const nlohmann::json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      found = "null";
      break;
    case nlohmann::json::value_t::boolean:
      found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      found = "integer `" + value.dump() + "`";
      break;
    case nlohmann::json::value_t::number_float:
      found = "floating point `" + value.dump() + "`";
      break;
    case nlohmann::json::value_t::string:
      found = "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      break;
    case nlohmann::json::value_t::array:
      found = "sequence";
      break;
    case nlohmann::json::value_t::object:
      found = "map";
      break;
    default:
      found = "value";
      break;
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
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
  if (json->is_object()) {
    auto it = json->find(key);
    if (it != json->end()) return *it;
  }
  return invalid_args(call.command, key, "command " + call.command + " missing required key " + std::string(key));
}

Result<std::string> arg_string(const CommandCall& call, std::string_view key) {
  ZVK_TRY_ASSIGN(nlohmann::json value, arg_value(call, key));
  if (!value.is_string()) return invalid_args(call.command, key, invalid_type_cause(value, "a string"));
  return value.get<std::string>();
}

Result<std::optional<std::string>> arg_optional_string(const CommandCall& call, std::string_view key) {
  auto value = arg_value(call, key);
  if (!value) {
    if (std::holds_alternative<Bytes>(call.payload)) return std::move(value).error();
    return std::optional<std::string>();
  }
  if (value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return invalid_args(call.command, key, invalid_type_cause(*value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

std::string unmanaged_argument_text(std::string_view command, std::string_view key, std::string_view type_name) {
  std::string text = "state not managed for argument `";
  text.append(key).append("` of command `").append(command).append("`: ");
  text.append(unmanaged_state_text(type_name));
  return text;
}

}  // namespace zvk::shell

#pragma once

// The named-argument reader of command calls: the payload is a JSON object whose members are the named
// arguments. Every failure reads "invalid args `<key>` for command `<command>`: " + cause.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/command.h"
#include "shell/state_registry.h"
#include "support/result.h"

namespace zvk::shell {

// "invalid args `<key>` for command `<command>`: <cause>"
Error invalid_args(std::string_view command, std::string_view key, std::string_view cause);

// The member `key` as it is (any JSON value, null included). Causes: "command <c> missing required key
// <k>" (member absent, or the payload is not an object), "command <c> expected a value for key <k> but
// the IPC call used a bytes payload".
Result<nlohmann::json> arg_value(const CommandCall& call, std::string_view key);

// A JSON string. A value of another kind fails with the record reader's invalid-type cause.
Result<std::string> arg_string(const CommandCall& call, std::string_view key);

// Optional text: missing or null gives none, a string gives the text; another kind or a bytes payload
// fails.
Result<std::optional<std::string>> arg_optional_string(const CommandCall& call, std::string_view key);

// A record: the member is found as for arg_value and decoded by the client's own record reader, whose
// error sentence becomes the cause.
template <typename T>
Result<T> arg_record(const CommandCall& call, std::string_view key,
                     const std::function<Result<T>(const nlohmann::json&)>& decode) {
  auto value = arg_value(call, key);
  if (!value) return std::move(value).error();
  auto record = decode(*value);
  if (!record) return invalid_args(call.command, key, record.error().sentence());
  return record;
}

// The text for a state that was never registered:
// "state not managed for argument `<key>` of command `<command>`: state() called before manage() for <T>"
std::string unmanaged_argument_text(std::string_view command, std::string_view key,
                                    std::string_view type_name);

// The managed state T for the argument `key` (for instance "state"), looked up at every call.
template <typename T>
Result<std::shared_ptr<T>> arg_state(const CommandCall& call, std::string_view key) {
  if (auto value = call.app.try_state<T>()) return value;
  return Error(unmanaged_argument_text(call.command, key, managed_type_name<T>()));
}

}  // namespace zvk::shell

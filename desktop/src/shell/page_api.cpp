/*
 * Supplies the script that defines window.__ZVK_SHELL__, and the native readers of its transport
 * messages. parse_transport_message reads a whole message into call id, command and payload.
 * transport_call_id only scans the raw text for the top-level "id", so a refused call can still be
 * rejected by its id.
 */
#include "shell/page_api.h"

#include "support/crypto.h"
#include "support/json_reader.h"

namespace zvk::shell {

namespace {

// The script returns at once when __ZVK_SHELL__ already exists, so running it again keeps the
// first pending map. Call ids are a random per-document prefix plus a counter (prefix+"1",
// prefix+"2"). A call whose transport throws is removed from pending before it is rejected.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__ZVK_SHELL__) return;
  var pending = new Map();
  var prefix = Math.random().toString(36).slice(2) + '-';
  var next = 1;
  function toBase64(view) {
    var bytes = view instanceof ArrayBuffer ? new Uint8Array(view)
        : new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
    var text = '';
    for (var i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
    return btoa(text);
  }
  function invoke(command, payload) {
    return new Promise(function (resolve, reject) {
      var transport = window.__ZVK_SHELL_TRANSPORT__;
      if (typeof transport !== 'function') {
        reject(new Error('ZVK shell transport is unavailable'));
        return;
      }
      var id = prefix + String(next++);
      var message = { id: id, command: String(command) };
      if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
        message.bytesPayload = toBase64(payload);
      } else {
        message.payload = payload === undefined ? null : payload;
      }
      var text;
      try {
        text = JSON.stringify(message);
      } catch (error) {
        reject(error);
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        transport(text, id);
      } catch (error) {
        pending.delete(id);
        reject(error);
      }
    });
  }
  function settle(id, ok, value) {
    var entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (!ok) {
      entry.reject(value);
      return;
    }
    var parsed;
    try {
      parsed = JSON.parse(value);
    } catch (error) {
      entry.reject(error);
      return;
    }
    entry.resolve(parsed);
  }
  Object.defineProperty(window, '__ZVK_SHELL__', {
    value: Object.freeze({ invoke: invoke, __settle: settle }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)JS";

}  // namespace

// Built from the literal on first use; every later call returns the same string.
const std::string& page_api_script() {
  static const std::string script(kScript);
  return script;
}

Result<TransportMessage> parse_transport_message(std::string_view message) {
  // Every shape error returns bad, while a JSON syntax error carries the reader's cause instead.
  const Error bad("The page call message is malformed");
  auto read = read_json(message);
  if (!read) return Error::caused("The page call message is malformed", read.error());
  nlohmann::json json = std::move(read).value();
  if (!json.is_object()) return bad;
  auto id = json.find("id");
  auto command = json.find("command");
  if (id == json.end() || !id->is_string() || command == json.end() || !command->is_string()) return bad;
  TransportMessage out;
  out.call_id = id->get<std::string>();
  out.command = command->get<std::string>();
  // bytesPayload is taken over payload when both are present; text that is not base64 fails with
  // its own error.
  if (auto bytes = json.find("bytesPayload"); bytes != json.end()) {
    if (!bytes->is_string()) return bad;
    std::optional<std::string> raw = base64_decode(bytes->get_ref<const std::string&>());
    if (!raw) return Error("The bytes payload is not base64");
    out.payload = Bytes(raw->begin(), raw->end());
  } else if (auto payload = json.find("payload"); payload != json.end()) {
    out.payload = std::move(*payload);
  } else {
    // With neither member the payload is null, as the script sends for an undefined payload.
    out.payload = nlohmann::json();
  }
  return out;
}

std::optional<std::string> transport_call_id(std::string_view message) {
  // One pass over the text that keeps only the nesting depth and whether it is inside a string: the
  // members of the top-level object are the strings read at depth 1 followed by a colon.
  std::size_t depth = 0;
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < message.size() &&
           (message[i] == ' ' || message[i] == '\t' || message[i] == '\n' || message[i] == '\r'))
      ++i;
  };
  // The string literal starting at i (its quotes included); i ends after it. Nothing when unterminated.
  auto string_literal = [&]() -> std::optional<std::string_view> {
    std::size_t start = i++;
    while (i < message.size()) {
      if (message[i] == '\\') {
        // A backslash skips itself and the escaped character, so \" does not end the literal.
        i += 2;
        continue;
      }
      if (message[i] == '"') return message.substr(start, ++i - start);
      ++i;
    }
    return std::nullopt;
  };
  skip_blanks();
  // Only a message whose first non-blank character is { can have a top-level member.
  if (i >= message.size() || message[i] != '{') return std::nullopt;
  while (i < message.size()) {
    char c = message[i];
    if (c == '"') {
      bool member = depth == 1;
      auto literal = string_literal();
      if (!literal) return std::nullopt;
      // Strings below depth 1 are skipped whole, so brackets inside them never change the depth.
      if (!member) continue;
      skip_blanks();
      if (i >= message.size() || message[i] != ':') continue;  // a value at depth 1, not a name
      ++i;
      auto name = read_json(*literal);
      // The name is decoded by the JSON reader, so an escaped spelling of id also matches.
      if (!name || !name->is_string() || name->get_ref<const std::string&>() != "id") continue;
      skip_blanks();
      // Once the id name is found, a value that is not a string ends the search; no later member
      // is tried.
      if (i >= message.size() || message[i] != '"') return std::nullopt;
      auto value_literal = string_literal();
      if (!value_literal) return std::nullopt;
      auto value = read_json(*value_literal);
      if (!value || !value->is_string()) return std::nullopt;
      return value->get<std::string>();
    }
    if (c == '{' || c == '[') ++depth;
    // For {"a":[1],"id":"x"} the depth goes to 1 at {, 2 at [ and back to 1 at ], so id is read at
    // depth 1; a bracket that brings the depth back to 0 closes the top-level object.
    if (c == '}' || c == ']') {
      if (depth == 0) return std::nullopt;
      if (--depth == 0) return std::nullopt;  // the top-level object ended without an id
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace zvk::shell

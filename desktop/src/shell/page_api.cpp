#include "shell/page_api.h"

#include "support/crypto.h"

namespace zvk::shell {

namespace {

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
        transport(text);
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

const std::string& page_api_script() {
  static const std::string script(kScript);
  return script;
}

Result<TransportMessage> parse_transport_message(std::string_view message) {
  const Error bad("The page call message is malformed");
  nlohmann::json json = nlohmann::json::parse(message, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return bad;
  auto id = json.find("id");
  auto command = json.find("command");
  if (id == json.end() || !id->is_string() || command == json.end() || !command->is_string()) return bad;
  TransportMessage out;
  out.call_id = id->get<std::string>();
  out.command = command->get<std::string>();
  if (auto bytes = json.find("bytesPayload"); bytes != json.end()) {
    if (!bytes->is_string()) return bad;
    std::optional<std::string> raw = base64_decode(bytes->get_ref<const std::string&>());
    if (!raw) return Error("The bytes payload is not base64");
    out.payload = Bytes(raw->begin(), raw->end());
  } else if (auto payload = json.find("payload"); payload != json.end()) {
    out.payload = std::move(*payload);
  } else {
    out.payload = nlohmann::json();
  }
  return out;
}

}  // namespace zvk::shell

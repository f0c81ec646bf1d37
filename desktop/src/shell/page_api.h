#pragma once

// The shell's page API, in every document before its own scripts: window.__ZVK_SHELL__, a frozen object
// with invoke(command, payload) returning a promise. The promise resolves with the parsed success value
// or is rejected with the failure value unchanged (a string stays a string).
//
// The transport, which the backend provides. The script calls, at every invoke,
//     window.__ZVK_SHELL_TRANSPORT__(message, call_id)
// where message is a JSON text {"id": "<call id>", "command": "<name>", "payload": <value or null>}
// (a Uint8Array or ArrayBuffer payload is sent instead as "bytesPayload": "<base64 of its bytes>"). The
// call id comes along on its own too, so that a transport can settle a call it cannot deliver without
// reading the message.
// The backend defines that function in the page's world before any of its scripts and attaches the
// caller's real URL itself, never trusting the page for it. It answers in the calling document by
// calling window.__ZVK_SHELL__.__settle(call_id, ok, value), with the success JSON text (which settle
// parses) or the failure value itself. A missing transport rejects the call with an Error "ZVK shell
// transport is unavailable".

#include <optional>
#include <string>
#include <string_view>

#include "shell/command.h"

namespace zvk::shell {

inline constexpr std::string_view kPageApiGlobal = "__ZVK_SHELL__";
inline constexpr std::string_view kPageTransportGlobal = "__ZVK_SHELL_TRANSPORT__";

const std::string& page_api_script();

// Reads a transport message into a page call's command and payload (the backend adds the origin).
// Fails on a message that is not the object above.
struct TransportMessage {
  std::string call_id;
  std::string command;
  Payload payload;
};
// The message is read by the strict JSON reader (its depth limit, no lone surrogates, no repeated
// members); the error then says why it was refused.
Result<TransportMessage> parse_transport_message(std::string_view message);

// The call id of a message that parse_transport_message refused: the string value of the "id" member of
// the top-level object, found without reading the rest (however deep or malformed it is), so that the
// page's promise can still be rejected with the reason. Nothing when the message has no such member.
std::optional<std::string> transport_call_id(std::string_view message);

}  // namespace zvk::shell

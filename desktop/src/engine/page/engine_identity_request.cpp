/*
 * Asks the engine for its identity and waits for the reply slot registered under a fresh request
 * id. The write and the wait both count from when the question was asked, so time spent queued is
 * not given back. The slot is removed on every path once registered.
 */
#include "engine/page/engine_identity_request.h"

#include <algorithm>
#include <chrono>

#include "engine/channel/engine_output_turn.h"
#include "engine/host/engine_line.h"
#include "engine/protocol/engine_messages.h"

namespace zvk {

std::string take_engine_request_id(EngineHost& host) {
  return engine_request_id(host.take_request_id());
}

Result<std::optional<EngineIdentity>> request_engine_identity(EngineHost& host) {
  return request_engine_identity(host, std::chrono::steady_clock::now());
}

Result<std::optional<EngineIdentity>> request_engine_identity(EngineHost& host,
                                                              std::chrono::steady_clock::time_point asked) {
  if (host.app()->on_main_thread()) return Error("The desktop engine cannot be asked from the main thread");
  // With an identity wait of 30 s, a call asked 31 s ago is refused here and never sent.
  const auto deadline = asked + host.options().identity_wait;
  if (std::chrono::steady_clock::now() >= deadline) return Error(std::string(kEngineDidNotAnswerText));
  const std::string id = take_engine_request_id(host);
  auto reply = std::make_shared<ReplySlot>();
  // Registered before the send, so a reply that comes as soon as the line is written still finds
  // its slot.
  host.await_reply(id, reply);

  ReplyOutcome outcome{nlohmann::json()};
  std::shared_ptr<EngineOutputTurn> output;
  if (Status sent = send_engine_line(host, std::nullopt, make_identity_request_message(id), output,
                                     std::min(deadline, asked + host.options().write_deadline));
      !sent) {
    outcome = std::move(sent).error();
  } else {
    // Read the reply here when nobody else reads the engine's output; else it is handed over.
    if (output) output->read_for(*reply, deadline);
    // Rounded up so that a remainder under one millisecond still waits; a passed deadline is
    // clamped to a zero wait.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (auto answered = reply->wait_for(std::max(left, std::chrono::milliseconds(0)))) {
      outcome = std::move(*answered);
    } else {
      outcome = Error(std::string(kEngineDidNotAnswerText));
    }
  }

  // Reached after a send failure, an answer and a timeout alike, so no slot outlives its request.
  host.forget_reply(id);

  if (!outcome) return std::move(outcome).error();
  // A null result is reported as none rather than decoded.
  if (outcome->is_null()) return std::optional<EngineIdentity>();
  auto identity = decode_engine_identity(*outcome);
  if (!identity) return Error::caused("The desktop engine named no identity", identity.error());
  return std::optional<EngineIdentity>(std::move(identity).value());
}

}  // namespace zvk

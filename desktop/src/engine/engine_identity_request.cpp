/*
 * Asks the engine for its identity. It takes a fresh request id, files a reply slot under it in
 * the host's pending requests, and sends the request line. It then waits for the reply, removes
 * the slot, and decodes the answer.
 */
#include "engine/engine_identity_request.h"

#include "engine/engine_line.h"
#include "engine/engine_messages.h"

namespace zvk {

std::string take_engine_request_id(EngineHost& host) {
  // fetch_add gives each call a distinct counter value, even across threads.
  return engine_request_id(host.next_request_id.fetch_add(1));
}

Result<std::optional<EngineIdentity>> request_engine_identity(EngineHost& host) {
  // Refused on the main thread because the wait below can block for up to identity_wait.
  if (host.app_handle->on_main_thread())
    return Error("The desktop engine cannot be asked from the main thread");
  const std::string id = take_engine_request_id(host);
  auto reply = std::make_shared<ReplySlot>();
  {
    auto pending = host.pending_requests.lock();
    // A poisoned table is skipped rather than failing the request.
    if (!pending.poisoned) (*pending.guard)[id] = reply;
  }

  // Starts as a JSON null outcome; each branch below replaces it.
  ReplyOutcome outcome{nlohmann::json()};
  if (Status sent = send_engine_line(host, std::nullopt, make_identity_request_message(id)); !sent) {
    outcome = std::move(sent).error();
  } else if (auto answered = reply->wait_for(host.options.identity_wait)) {
    outcome = std::move(*answered);
  } else {
    outcome = Error(std::string(kEngineDidNotAnswerText));
  }

  {
    auto pending = host.pending_requests.lock();
    // The slot is erased after the wait whether or not an answer came, so no id stays behind.
    if (!pending.poisoned) pending.guard->erase(id);
  }

  if (!outcome) return std::move(outcome).error();
  // A null answer becomes an empty optional rather than an error.
  if (outcome->is_null()) return std::optional<EngineIdentity>();
  auto identity = decode_engine_identity(*outcome);
  if (!identity) return Error::caused("The desktop engine named no identity", identity.error());
  return std::optional<EngineIdentity>(std::move(identity).value());
}

}  // namespace zvk

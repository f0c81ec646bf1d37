/*
 * Routes each line of the engine's output by its kind. classify_engine_line parses the line into
 * an EngineLine, and engine_reply_outcome turns a reply object into a ReplyOutcome.
 * handle_engine_line then acts on the result. A request runs on its own host thread, within the
 * host's shared atomic caps on requests and request bytes in flight. A request over either cap
 * gets a busy reply through `busy`. A reply is handed to the ReplySlot that host->pending_requests
 * holds under its id.
 */
#include "engine/protocol/engine_output.h"

#include "engine/host/engine_console.h"
#include "engine/protocol/engine_json.h"
#include "engine/protocol/engine_line.h"
#include "engine/protocol/engine_messages.h"
#include "engine/protocol/engine_request_reply.h"
#include "support/text.h"

namespace zvk {

void handle_engine_line(const std::shared_ptr<EngineHost>& host, std::string_view text,
                        std::uint64_t generation, EngineBusyReplies& busy, bool& stop) {
  EngineLine line = classify_engine_line(text);
  if (line.kind == EngineLine::Kind::TooLarge) {
    // As a line too long: the engine is restarted rather than its output read on.
    print_engine_host_line(*host, std::string(kEngineLineTooLargeLine));
    stop = true;
    return;
  }
  if (line.kind == EngineLine::Kind::Request) {
    std::atomic<std::size_t>& in_flight = host->engine_requests_in_flight;
    std::atomic<std::size_t>& bytes_in_flight = host->engine_request_bytes_in_flight;
    const std::size_t bytes = text.size();
    // fetch_add returns the count before this request, so with a maximum of 8 the request that
    // sees 7 runs and the one that sees 8 is refused.
    const bool room = in_flight.fetch_add(1) < kEngineRequestsInFlightMax;
    // The total before this line plus its own size must fit: 900 bytes already in flight plus a
    // 200-byte line against a maximum of 1000 gives 1100, which is refused.
    const bool bytes_room = bytes_in_flight.fetch_add(bytes) + bytes <= kEngineRequestBytesInFlightMax;
    // Both counters were raised before either check, so both are lowered again even when only one
    // limit was hit.
    if (!room || !bytes_room) {
      in_flight.fetch_sub(1);
      bytes_in_flight.fetch_sub(bytes);
      // When the busy reply cannot be posted, the reading ends.
      if (!busy.post(host, std::move(line.id))) stop = true;
      return;
    }
    const bool started =
        spawn_host_thread(*host, [host, id = std::move(line.id), method = std::move(line.method),
                                  params = std::move(line.params), generation, bytes]() mutable {
          // Done's destructor gives back both counts however reply_to_engine_request returns, so
          // the caps are freed only once the request is finished.
          struct Done {
            EngineHost& host;
            std::size_t bytes;
            ~Done() {
              host.engine_requests_in_flight.fetch_sub(1);
              host.engine_request_bytes_in_flight.fetch_sub(bytes);
            }
          } done{*host, bytes};
          reply_to_engine_request(host, std::move(id), std::move(method), std::move(params), generation);
        });
    // The thread never started, so Done never ran; the counts are given back here and the reading
    // ends.
    if (!started) {
      in_flight.fetch_sub(1);
      bytes_in_flight.fetch_sub(bytes);
      stop = true;
    }
    return;
  }
  // Ignored lines end here; TooLarge lines were handled above.
  if (line.kind != EngineLine::Kind::Reply) return;
  std::shared_ptr<ReplySlot> waiter;
  {
    auto pending = host->pending_requests.lock();
    // When the lock reports the map poisoned, the reply is dropped.
    if (pending.poisoned) return;
    auto it = pending.guard->find(line.id);
    // A reply whose id has no pending entry is dropped.
    if (it == pending.guard->end()) return;
    // The slot is taken out of the map under the lock, so a second reply with the same id finds
    // nothing. It is delivered after the lock is released, so waking the waiter never holds the
    // map.
    waiter = std::move(it->second);
    pending.guard->erase(it);
  }
  waiter->deliver(std::move(line.outcome));
}

ReplyOutcome engine_reply_outcome(const nlohmann::json& reply) {
  // Copies the reply and hands the copy to the overload that consumes it.
  return engine_reply_outcome(nlohmann::json(reply));
}

ReplyOutcome engine_reply_outcome(nlohmann::json&& reply) {
  auto ok = reply.find("ok");
  // Only a boolean true counts as success; "ok":1 or "ok":"true" go down the failure path.
  if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
    auto result = reply.find("result");
    // A successful reply without "result" gives null.
    return result == reply.end() ? nlohmann::json() : std::move(*result);
  }
  auto error = reply.find("error");
  if (error != reply.end() && error->is_object()) {
    auto message = error->find("message");
    // A message is taken only from an object "error" with a string "message";
    // {"ok":false,"error":"x"} gets the default text.
    if (message != error->end() && message->is_string()) return Error(message->get<std::string>());
  }
  return Error(std::string(kEngineRequestFailedText));
}

EngineLine classify_engine_line(std::string_view text) {
  EngineLine line;
  bool too_many_values = false;
  std::optional<nlohmann::json> parsed = read_engine_json(text, &too_many_values);
  // TooLarge is set before the checks below, so a line that fails them comes back with that kind.
  if (too_many_values) line.kind = EngineLine::Kind::TooLarge;
  // Text that is not JSON, or JSON that is not an object, stays Ignored.
  if (!parsed || !parsed->is_object()) return line;
  nlohmann::json& value = *parsed;
  auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return line;
  const auto& kind = type->get_ref<const std::string&>();
  auto id = value.find("id");
  // A "type" other than "request" or "reply" leaves the line Ignored.
  if (kind == "request") {
    auto method = value.find("method");
    // Both id and method must be strings; params may be absent and then stays null.
    if (id == value.end() || !id->is_string() || method == value.end() || !method->is_string()) return line;
    line.kind = EngineLine::Kind::Request;
    // The strings are moved out of the parsed value, which is dropped on return.
    line.id = std::move(id->get_ref<std::string&>());
    line.method = std::move(method->get_ref<std::string&>());
    if (auto params = value.find("params"); params != value.end()) line.params = std::move(*params);
  } else if (kind == "reply") {
    if (id == value.end() || !id->is_string()) return line;
    line.kind = EngineLine::Kind::Reply;
    line.id = std::move(id->get_ref<std::string&>());
    // The object is consumed only after its id has been moved out; engine_reply_outcome reads only
    // "ok", "result" and "error".
    line.outcome = engine_reply_outcome(std::move(value));
  }
  return line;
}

}  // namespace zvk

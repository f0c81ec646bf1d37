#pragma once

// The engine host's locked state, for the host's own files only (the supervisor, the engine's lines and
// output, the host's start and stop): the bundle and the page's commands use the host's operations, so
// that none of them holds a lock of the host but through those. scripts/check-layers keeps this header
// inside engine/host. The order of the locks is checked as they are taken (host_lock_order.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/host/engine_host.h"

namespace zvk {

class EngineHostInternals {
 public:
  // The running engine process, the supervisor's sending end and whether the supervisor runs.
  static HostPoisonable<std::optional<EngineProcess>>& process_slot(EngineHost& host) {
    return host.process_slot_;
  }
  static HostPoisonable<std::optional<ControlSender>>& control_sender(EngineHost& host) {
    return host.control_sender_;
  }
  static FlagWithCondition& running(EngineHost& host) { return host.running_; }

  // The generation of the next engine process: each start takes one.
  static std::uint64_t next_generation(EngineHost& host) { return host.generation_.fetch_add(1) + 1; }

  static void set_stopping(EngineHost& host, bool stopping) { host.stopping_.store(stopping); }
  // True for the first call only: the companions start once.
  static bool mark_threads_started(EngineHost& host) { return !host.threads_started_.exchange(true); }

  // After an engine process ends: the next one has received no session.
  static void forget_relayed_session(EngineHost& host) {
    if (auto token = host.last_session_token_.lock(); !token.poisoned) *token.guard = SessionNeverSent{};
  }

  // The reply that waits for `id`, taken away; none when nobody waits for it or the lock is poisoned.
  static std::shared_ptr<ReplySlot> take_reply(EngineHost& host, const std::string& id);
  // Every reply still waiting, taken away; none when the lock is poisoned.
  static std::unordered_map<std::string, std::shared_ptr<ReplySlot>> take_every_reply(EngineHost& host);

  // Counts one more of the engine's requests being answered, of `bytes`; false, counting nothing, when
  // that would pass the limit of requests or of their bytes in flight.
  static bool admit_engine_request(EngineHost& host, std::size_t bytes);
  // The end of a request that admit_engine_request counted.
  static void release_engine_request(EngineHost& host, std::size_t bytes);
};

}  // namespace zvk

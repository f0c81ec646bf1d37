#pragma once

// The tests' one way into the engine host's locked state, to seed it, poison its locks and watch its
// flags where its operations do not reach. Production code uses the host's operations only.

#include <optional>
#include <string>
#include <unordered_map>

#include "engine/host/engine_host.h"

namespace zvk {

class EngineHostTestAccess {
 public:
  static HostPoisonable<std::optional<EngineIdentity>>& identity_cache(EngineHost& host) {
    return host.identity_cache_;
  }
  static HostPoisonable<std::optional<nlohmann::json>>& power_message(EngineHost& host) {
    return host.last_power_message_;
  }
  static HostPoisonable<SessionTokenState>& last_session_token(EngineHost& host) {
    return host.last_session_token_;
  }
  static FlagWithCondition& session_check(EngineHost& host) { return host.session_check_; }
  static FlagWithCondition& manifest_check(EngineHost& host) { return host.manifest_check_; }
  static HostPoisonable<std::monostate>& bundle_lock(EngineHost& host) { return host.bundle_lock_; }
  static HostPoisonable<std::unordered_map<std::string, std::shared_ptr<ReplySlot>>>& pending_requests(
      EngineHost& host) {
    return host.pending_requests_;
  }
  static HostPoisonable<std::optional<EngineProcess>>& process_slot(EngineHost& host) {
    return host.process_slot_;
  }
  static HostPoisonable<std::optional<ControlSender>>& control_sender(EngineHost& host) {
    return host.control_sender_;
  }
  static FlagWithCondition& running(EngineHost& host) { return host.running_; }
};

}  // namespace zvk

#include "engine/engine_request_reply.h"

#include "engine/engine_line.h"
#include "engine/engine_messages.h"

namespace zvk {

void reply_to_engine_request(std::shared_ptr<EngineHost> host, std::string id, std::string method,
                             nlohmann::json params, std::uint64_t generation) {
  // The settings and update services join here; until then no method is offered.
  (void)method;
  (void)params;
  (void)send_engine_line(*host, generation, make_reply_failure_message(id, kCapabilityMissingText));
}

}  // namespace zvk

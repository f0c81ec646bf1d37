#include "engine/host/engine_request_reply.h"

#include "engine/host/engine_line.h"
#include "engine/protocol/engine_messages.h"
#include "engine/services/engine_desktop_services.h"
#include "shell/fatal.h"

namespace zvk {

void reply_to_engine_request(std::shared_ptr<EngineHost> host, std::string id, std::string method,
                             nlohmann::json params, std::uint64_t generation) {
  // A fatal error ends this thread alone, without a reply: the reader and the other requests go on.
  try {
    auto services = host->app()->desktop_services();
    if (!services) return shell::report_fatal(services.error());
    const auto line = engine_reply_line_text(id, handle_engine_request(**services, method, params));
    if (line) (void)send_engine_line_text(*host, generation, *line);
  } catch (...) {
    shell::report_fatal(shell::describe_exception(std::current_exception()));
  }
}

}  // namespace zvk

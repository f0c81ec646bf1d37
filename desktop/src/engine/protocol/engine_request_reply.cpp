/*
 * Serves one engine request on its own thread. It binds the desktop services through the host's
 * app handle and lets handle_engine_request pick the operation by method. It then builds the reply
 * message and sends it on the line of the request's generation.
 */
#include "engine/protocol/engine_request_reply.h"

#include "engine/protocol/engine_line.h"
#include "engine/protocol/engine_messages.h"
#include "shell/fatal.h"

namespace zvk {
namespace {

// A reference to one static null is returned when params is no object or has no "patch", so no
// JSON is copied.
const nlohmann::json& patch_member(const nlohmann::json& params) {
  static const nlohmann::json kNone;
  if (!params.is_object()) return kNone;
  auto patch = params.find("patch");
  return patch == params.end() ? kNone : *patch;
}

}  // namespace

Result<nlohmann::json> handle_engine_request(EngineDesktopServices& services, std::string_view method,
                                             const nlohmann::json& params) {
  if (method == "desktop.settings.get") return services.settings_get();
  if (method == "desktop.settings.set") return services.settings_set(patch_member(params));
  if (method == "desktop.updates.check") return services.updates_check();
  if (method == "desktop.updates.install") return services.updates_install();
  // Any unmatched method is answered as a failure with kCapabilityMissingText.
  return Error(std::string(kCapabilityMissingText));
}

nlohmann::json make_engine_reply_message(std::string_view id, const Result<nlohmann::json>& outcome) {
  if (outcome) return make_reply_success_message(id, *outcome);
  // A failed outcome is sent as its error sentence.
  return make_reply_failure_message(id, outcome.error().sentence());
}

void reply_to_engine_request(std::shared_ptr<EngineHost> host, std::string id, std::string method,
                             nlohmann::json params, std::uint64_t generation) {
  // A fatal error ends this thread alone, without a reply: the reader and the other requests go on.
  try {
    auto services = host->app_handle->desktop_services();
    // When the services cannot be bound, the fatal report ends the request without a reply.
    if (!services) return shell::report_fatal(services.error());
    const nlohmann::json reply =
        make_engine_reply_message(id, handle_engine_request(**services, method, params));
    (void)send_engine_line(*host, generation, reply);
  } catch (...) {
    // Any exception from binding, handling or sending is reported as fatal and leaves no reply.
    shell::report_fatal(shell::describe_exception(std::current_exception()));
  }
}

}  // namespace zvk

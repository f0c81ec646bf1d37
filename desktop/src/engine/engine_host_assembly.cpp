/*
 * Assembles the host from its parts: the bundle check each start runs, the session token relay
 * after each start, and two companions in a fixed order. These parts then go to make_engine_host.
 */
#include "engine/engine_host_assembly.h"

#include "engine/bundle/engine_bundle.h"
#include "engine/bundle/engine_manifest_checker.h"
#include "engine/page/engine_session_relay.h"

namespace zvk {

EngineHostParts engine_host_parts() {
  EngineHostParts parts;
  // Wraps make_engine_bundle_ready so that the host reaches the bundle check through its parts.
  parts.ready_bundle = [](EngineHost& host) { return make_engine_bundle_ready(host); };
  parts.after_start = [](EngineHost& host) { relay_session_token(host, true); };
  // The session relay starts first, then the manifest checker.
  parts.companions.emplace_back([](std::shared_ptr<EngineHost> host) { run_session_relay(std::move(host)); });
  parts.companions.emplace_back(
      [](std::shared_ptr<EngineHost> host) { watch_engine_manifest(std::move(host)); });
  return parts;
}

Result<std::shared_ptr<EngineHost>> create_engine_host(std::shared_ptr<EngineShell> app, std::string web_url,
                                                       std::string api_url) {
  // The short overload uses default-constructed options.
  return create_engine_host(std::move(app), std::move(web_url), std::move(api_url), EngineHostOptions{});
}

Result<std::shared_ptr<EngineHost>> create_engine_host(std::shared_ptr<EngineShell> app, std::string web_url,
                                                       std::string api_url, EngineHostOptions options) {
  return make_engine_host(std::move(app), std::move(web_url), std::move(api_url), options,
                          engine_host_parts());
}

}  // namespace zvk

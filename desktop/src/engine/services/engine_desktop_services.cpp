/*
 * Dispatches an engine request's method to one of the four desktop service operations, matching
 * the method text exactly.
 */
#include "engine/services/engine_desktop_services.h"

namespace zvk {
namespace {

// Hands back a reference to a static null when there is no "patch", so settings_set always
// receives a value.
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
  // The failure of an unmatched method, including any difference of case or spacing.
  return Error(std::string(kCapabilityMissingText));
}

}  // namespace zvk

#pragma once

// What the engine's requests are served with, and which method of a request asks for which of them.
//
// The methods, matched byte for byte (case counts, nothing is trimmed):
//   "desktop.settings.get"     the settings                      (params not read)
//   "desktop.settings.set"     the member "patch" of params      (null when params is no object or lacks it)
//   "desktop.updates.check"    the update check                  (params not read)
//   "desktop.updates.install"  the install of the pending update (params not read)
// Any other method fails with "The desktop app does not offer this capability.".

#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kCapabilityMissingText = "The desktop app does not offer this capability.";

// The client's settings and update operations, the same ones the page's settings and update commands
// use. Each result is a JSON object value (members in byte order of their names), or the operation's
// own error sentence. Every operation may block: they run on the request's own thread.
class EngineDesktopServices {
 public:
  virtual ~EngineDesktopServices() = default;
  // The settings as they stand, as a DesktopSettingsInfo object.
  virtual Result<nlohmann::json> settings_get() = 0;
  // Reads `patch` as DesktopSettingsPatch (object or array form; "Invalid desktop settings patch: " and
  // the reader's description when it cannot, nothing changed), applies it with the rules and effects of
  // the page's settings command, and gives the settings after the change.
  virtual Result<nlohmann::json> settings_set(const nlohmann::json& patch) = 0;
  // The update check and the install of the pending update, as DesktopUpdateStatus objects. A
  // successful install ends the client and does not return.
  virtual Result<nlohmann::json> updates_check() = 0;
  virtual Result<nlohmann::json> updates_install() = 0;
};

// Binds the services for one engine request, on the request's thread. Its error is the fatal text of
// the client's failing lookup of its state, with which the request's thread ends without a reply.
using BindEngineDesktopServices = std::function<Result<std::unique_ptr<EngineDesktopServices>>()>;

// The request's result value, or the failure sentence of its reply.
Result<nlohmann::json> handle_engine_request(EngineDesktopServices& services, std::string_view method,
                                             const nlohmann::json& params);

}  // namespace zvk

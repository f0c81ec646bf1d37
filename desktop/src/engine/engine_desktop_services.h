#pragma once

// What the engine's requests are served with: the client's settings and update operations, the same
// ones the page's settings and update commands use. The engine host cannot name the client's state, so
// the client registers at set-up how to bind these services to its DesktopState for one request
// (register_engine_desktop_services), and the host finds them through its shell.

#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kDesktopStateTypeName = "zvk_quorvel_desktop::DesktopState";

// The services for one request, bound to the DesktopState that was found. Each result is a JSON object
// value (members in byte order of their names), or the operation's own error sentence. Every operation
// may block: they run on the request's own thread.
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

// Looks the client's DesktopState up and binds the services to it. Its error is the shell's fatal text
// of the failing lookup ("state() called before manage() for zvk_quorvel_desktop::DesktopState").
using BindEngineDesktopServices =
    std::function<Result<std::unique_ptr<EngineDesktopServices>>(const shell::App& app)>;

struct EngineDesktopServicesBinding {
  static constexpr std::string_view kManagedTypeName = "zvk_quorvel_desktop::EngineDesktopServices";
  BindEngineDesktopServices bind;
};

// Registers the binding with the application (once, at set-up; the first registration stays).
bool register_engine_desktop_services(const shell::App& app, BindEngineDesktopServices bind);

// The services bound for one request, or the shell's fatal text of the failing lookup: of the binding
// when none is registered, of DesktopState when the binding finds none.
Result<std::unique_ptr<EngineDesktopServices>> bind_engine_desktop_services(const shell::App& app);

}  // namespace zvk

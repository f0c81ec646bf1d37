#pragma once

// The client's side of the engine's requests: its settings operations and the update work, bound to
// DesktopState for each request. Set-up creates the engine host with them.

#include <memory>

#include "engine/engine.h"
#include "shell/app.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kInvalidSettingsPatch = "Invalid desktop settings patch";

// Looks DesktopState up with the failing lookup and binds the services to it.
Result<std::unique_ptr<EngineDesktopServices>> bind_desktop_services_for_engine(const shell::App& app);

// The services the engine host is created with: bind_desktop_services_for_engine for every request.
BindEngineDesktopServices desktop_services_for_engine(shell::App app);

}  // namespace zvk

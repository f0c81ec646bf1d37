#pragma once

// The client's side of the engine's requests: its settings operations and the update work, bound to
// DesktopState for each request and registered with the engine host at set-up.

#include <memory>

#include "engine/engine.h"
#include "shell/app.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kInvalidSettingsPatch = "Invalid desktop settings patch";

// Looks DesktopState up with the failing lookup and binds the services to it.
Result<std::unique_ptr<EngineDesktopServices>> bind_desktop_services_for_engine(const shell::App& app);

// Registers bind_desktop_services_for_engine (the first registration stays).
void register_desktop_services_for_engine(const shell::App& app);

}  // namespace zvk

#pragma once

// The engine host's view of the real shell, through an application handle, with the client's services
// for the engine's requests.

#include <memory>

#include "engine/host/engine_shell.h"
#include "shell/app.h"

namespace zvk {

std::shared_ptr<EngineShell> make_app_engine_shell(shell::App app, BindEngineDesktopServices services);

}  // namespace zvk

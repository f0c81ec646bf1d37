#pragma once

// The engine host's view of the real shell, through an application handle.

#include <memory>

#include "engine/engine_shell.h"
#include "shell/app.h"

namespace zvk {

std::shared_ptr<EngineShell> make_app_engine_shell(shell::App app);

}  // namespace zvk

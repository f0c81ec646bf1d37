#pragma once

// The main window's page-load handler asks the engine host for a manifest check through this link,
// registered with the shell as the handler's EngineManifestCheck once the host is registered.

#include <memory>

#include "engine/engine.h"
#include "shell/app.h"

namespace zvk {

void register_engine_manifest_check(const shell::App& app, std::shared_ptr<EngineHost> host);

}  // namespace zvk

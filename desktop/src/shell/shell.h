#pragma once

// What other subsystems may use of the desktop shell.

#include "shell/app.h"             // IWYU pragma: export
#include "shell/app_builder.h"     // IWYU pragma: export
#include "shell/arguments.h"       // IWYU pragma: export
#include "shell/authority.h"       // IWYU pragma: export
#include "shell/command.h"         // IWYU pragma: export
#include "shell/local_scheme.h"    // IWYU pragma: export
#include "shell/page_api.h"        // IWYU pragma: export
#include "shell/plugin.h"          // IWYU pragma: export
#include "shell/run_event.h"       // IWYU pragma: export
#include "shell/runtime.h"         // IWYU pragma: export
#include "shell/state_registry.h"  // IWYU pragma: export
#include "shell/tray.h"            // IWYU pragma: export
#include "shell/window.h"          // IWYU pragma: export

#pragma once

// The shell's plug-ins, one header each. Each holds the behaviour that does not depend on the backend; the
// backend supplies the primitive (shell/backend.h). Register them with the builder in the order the
// application needs.

#include "shell/autostart_plugin.h"        // IWYU pragma: export
#include "shell/deep_link_plugin.h"        // IWYU pragma: export
#include "shell/notification_plugin.h"     // IWYU pragma: export
#include "shell/opener_plugin.h"           // IWYU pragma: export
#include "shell/single_instance_plugin.h"  // IWYU pragma: export
#include "shell/updater_plugin.h"          // IWYU pragma: export
#include "shell/window_state_plugin.h"     // IWYU pragma: export

#pragma once

// The shell's plug-ins, one header each. Each holds the behaviour that does not depend on the backend; the
// backend supplies the primitive (shell/backend.h). Register them with the builder in the order the
// application needs. The updater is a library of its own (shell/plugins/updater/updater_plugin.h).

#include "shell/plugins/autostart_plugin.h"        // IWYU pragma: export
#include "shell/plugins/deep_link_plugin.h"        // IWYU pragma: export
#include "shell/plugins/notification_plugin.h"     // IWYU pragma: export
#include "shell/plugins/opener_plugin.h"           // IWYU pragma: export
#include "shell/plugins/single_instance_plugin.h"  // IWYU pragma: export
#include "shell/plugins/window_state_plugin.h"     // IWYU pragma: export

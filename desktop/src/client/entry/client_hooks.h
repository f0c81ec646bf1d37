#pragma once

// The hooks through which the client runs inside the shell: the command handler, the set-up hook, the
// page-load hook, the second-instance callback and the run-event handler. `desktop_main` registers
// whatever `client_hooks()` returns. A second start shows window "main" and hands its links to the
// sign-in.

#include <functional>

#include "shell/app_builder.h"
#include "shell/plugins/plugins.h"

namespace zvk {

struct ClientHooks {
  shell::CommandHandler command_handler;
  shell::SetupHook setup;
  shell::PageLoadHook page_load;
  shell::SingleInstancePlugin::Callback second_instance;
  shell::RunEventHandler run_event;
};

ClientHooks client_hooks();

}  // namespace zvk

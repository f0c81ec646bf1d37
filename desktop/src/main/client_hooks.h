#pragma once

// The hooks through which the shell core runs inside the shell: the command handler, the set-up hook,
// the page-load hook, the second-instance callback and the run-event handler. `desktop_main` registers
// whatever `client_hooks()` returns.
//
// THE PLACE THE SHELL CORE PLUGS IN. The command table and the page bridge are the real ones; until the
// set-up hook, the deep links and the run-event handler exist, `client_hooks()` returns small stand-ins
// for them: the set-up registers the desktop state and the loopback grant and opens window "main" with
// the start page, and the other two do nothing. Each later part replaces its stand-in here.

#include <functional>

#include "shell/app_builder.h"
#include "shell/plugins.h"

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

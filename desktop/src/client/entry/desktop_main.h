#pragma once

// The process entry. One executable serves two modes: with "--zvk-crash-supervisor" as argument 1 it
// is the crash supervisor, which never opens a window; otherwise it is the desktop client. The entry
// reads as its phases: mode test, client assembly, context, shell build, run, exit.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/entry/client_hooks.h"
#include "context/app_context.h"
#include "shell/app_builder.h"
#include "shell/backend.h"
#include "support/console.h"  // kFatalStartExitCode

namespace zvk {

// Makes the shell's backend (the GTK one in the client executable, the headless one in tests).
using BackendFactory = std::function<std::unique_ptr<shell::Backend>(const std::string& identifier)>;

// Never returns: every path ends the process.
[[noreturn]] void desktop_main(int argc, char** argv, const BackendFactory& make_backend);

// Client mode, the builder phase: a builder with the seven plug-ins in order and the hooks.
shell::AppBuilder assemble_client(const ClientHooks& hooks);

// The context phase: the application context, built on the context thread while the caller waits. Ends the
// process with code 101 when the thread cannot be made or the context fails.
AppContext build_context_on_context_thread();

// The shell-build and loop phases: builds the shell from the builder and the context and runs its loop on the
// calling (main) thread. Ends the process with code 101 when the shell cannot be built; otherwise the loop's
// outcome.
shell::RunOutcome build_and_run_shell(shell::AppBuilder builder, AppContext context,
                                      std::vector<std::string> args, const BackendFactory& make_backend,
                                      shell::RunEventHandler run_event);

}  // namespace zvk

#pragma once

// What the shell is built from: the application context handed over to the shell's own form.

#include <string>
#include <vector>

#include "context/app_context.h"
#include "shell/app_builder.h"

namespace zvk {

// Moves the context into the shell's context: identity, the authority, the embedded pages as the local
// scheme's asset resolver (decompressed when served), the window icon and the plug-in settings.
shell::ShellContext make_shell_context(AppContext context, std::vector<std::string> args);

}  // namespace zvk

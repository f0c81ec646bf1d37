#pragma once

// Installing the page bridge (client/commands/page_bridge_script.h) in a web view outside its
// initialization script: once at the end of set-up, and at every page-load notification, whatever its
// kind.

#include "client/commands/page_bridge_script.h"
#include "shell/window.h"

namespace zvk {

// Evaluates the bridge once in the web view. A failed evaluation is dropped.
void install_page_bridge(shell::Window& webview);

}  // namespace zvk

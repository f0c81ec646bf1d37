#pragma once

// Installing the page bridge (client/page/page_bridge_script.h) in a web view outside its initialization
// script: once at the end of set-up, and at every page-load notification.

#include "client/page/page_bridge_script.h"
#include "shell/window.h"

namespace zvk {

// Evaluates the bridge once in the window's web view. A failed evaluation is dropped.
void install_page_bridge(shell::Window& window);

// The page-load hook of every web view: evaluates the bridge in the web view that reported the load,
// whatever the kind of notification. A failed evaluation is dropped.
void inject_page_bridge(shell::Window& webview, const shell::PageLoad& load);

}  // namespace zvk

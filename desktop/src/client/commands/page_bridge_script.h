#pragma once

// The page bridge's script: one ASCII text, fixed at build time, that gives the pages of the main window
// the frozen object `window.__ZVK_DESKTOP__` (its methods are those the command table gives a bridge
// method), reports their route, adds the reload/back/forward shortcuts and announces itself with
// "zvk-desktop-bridge-ready". A guard at its start makes every run after the first one in a document do
// nothing, so it may be evaluated as often as the page loads.

#include <string_view>

namespace zvk {

// The initialization script of window "main" and the text install_page_bridge evaluates.
extern const std::string_view DESKTOP_BRIDGE_SCRIPT;

}  // namespace zvk

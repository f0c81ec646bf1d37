/*
 * Evaluates the bridge script in a web view after set-up and on each page load; the script's own
 * guard on window.__ZVK_DESKTOP__ makes repeats do nothing.
 */
#include "client/page/page_bridge.h"

#include <string>

namespace zvk {

void install_page_bridge(shell::Window& window) {
  window.evaluate_script(std::string(DESKTOP_BRIDGE_SCRIPT));
}

void inject_page_bridge(shell::Window& webview, const shell::PageLoad& /*load*/) {
  webview.evaluate_script(std::string(DESKTOP_BRIDGE_SCRIPT));
}

}  // namespace zvk

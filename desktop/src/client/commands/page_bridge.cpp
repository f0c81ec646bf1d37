/*
 * Evaluates the build-time bridge script text in a given web view.
 */
#include "client/commands/page_bridge.h"

#include <string>

namespace zvk {

void install_page_bridge(shell::Window& webview) {
  webview.evaluate_script(std::string(DESKTOP_BRIDGE_SCRIPT));
}

}  // namespace zvk

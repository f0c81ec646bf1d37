#include "client/entry/client_hooks.h"

#include <string>

#include "client/commands/command_table.h"
#include "client/commands/page_bridge.h"
#include "client/entry/run_event_handler.h"
#include "client/entry/setup_desktop_app.h"
#include "client/signin/deep_links.h"
#include "client/state/desktop_state.h"

namespace zvk {
namespace {

void install_bridge_at_page_load(shell::Window& webview, const shell::PageLoad& /*load*/) {
  install_page_bridge(webview);
}

// A second start may come before the set-up hook registered DesktopState: its links then match nothing.
void second_instance(shell::App app, std::vector<std::string> args, std::string working_dir) {
  on_second_instance(app, desktop_state(app).value_or(nullptr), args, working_dir);
}

}  // namespace

ClientHooks client_hooks() {
  return ClientHooks{
      .command_handler = dispatch_desktop_command,
      .setup = setup_desktop_app,
      .page_load = install_bridge_at_page_load,
      .second_instance = second_instance,
      .run_event = handle_run_event,
  };
}

}  // namespace zvk

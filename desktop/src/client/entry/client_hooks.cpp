#include "client/entry/client_hooks.h"

#include <string>

#include "client/commands/command_table.h"
#include "client/entry/run_event_handler.h"
#include "client/entry/setup_desktop_app.h"
#include "client/page/page_bridge.h"
#include "client/window/main_window.h"
#include "shell/window.h"

namespace zvk {
namespace {

// Stand-in until the deep links: a second start brings the window back.
void interim_second_instance(shell::App app, std::vector<std::string>, std::string) {
  show_main_window(app);
}

}  // namespace

ClientHooks client_hooks() {
  return ClientHooks{
      .command_handler = dispatch_desktop_command,
      .setup = setup_desktop_app,
      .page_load = inject_page_bridge,
      .second_instance = interim_second_instance,
      .run_event = handle_run_event,
  };
}

}  // namespace zvk

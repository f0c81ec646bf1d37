/*
 * Builds the hooks the shell runs the client with. Commands go to dispatch_desktop_command, and
 * page loads get the page bridge. Set-up registers the desktop state and the loopback grant and
 * builds window "main". A second instance brings that window forward, and run events are ignored.
 */
#include "main/client_hooks.h"

#include <string>

#include "context/static_config.h"
#include "main/command_table.h"
#include "main/desktop_state.h"
#include "main/loopback_capability.h"
#include "main/page_bridge.h"
#include "main/page_bridge_script.h"
#include "shell/local_scheme.h"
#include "shell/window.h"

namespace zvk {
namespace {

// Stand-in for the set-up hook: the desktop state with default settings, the loopback grant, and window
// "main" with the start page and the bridge, as the real set-up creates them.
Status interim_setup(shell::App app) {
  register_desktop_state(app, std::make_shared<DesktopState>(DesktopSettings{}, false));
  // When no loopback capability is built, set-up goes on without one; a failing add ends set-up
  // with that error.
  if (auto capability = build_loopback_capability()) {
    if (auto added = app.authority().add_capability(*capability); !added.ok()) return added.error();
  }
  // One color serves as both the window's and the webview's background, so both show the same
  // color before the page paints.
  constexpr shell::Rgba kBackground{5, 19, 18, 255};
  auto window = shell::WindowBuilder(app, std::string(kMainWindowLabel), shell::local_page_url("index.html"))
                    .title("ZVK Quorvel | Model-Driven Trading Suite")
                    .inner_size(1440, 960)
                    .min_inner_size(1024, 720)
                    .background_color(kBackground)
                    .webview_background_color(kBackground)
                    .initialization_script(std::string(DESKTOP_BRIDGE_SCRIPT))
                    .build();
  // The build error is kept as the cause under a sentence about the main window.
  if (!window.ok()) return Error::caused("Unable to create the main window", window.error());
  return ok_status();
}

void interim_second_instance(shell::App app, std::vector<std::string>, std::string) {
  // Without a window of that label nothing happens. Each step's result is ignored, so a failed
  // show still tries to unminimize and focus.
  if (auto main = app.get_window(kMainWindowLabel)) {
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
  }
}

}  // namespace

ClientHooks client_hooks() {
  // The run-event handler accepts every event and does nothing with it.
  return ClientHooks{
      .command_handler = dispatch_desktop_command,
      .setup = interim_setup,
      .page_load = inject_page_bridge,
      .second_instance = interim_second_instance,
      .run_event = [](shell::App, shell::RunEvent&) {},
  };
}

}  // namespace zvk

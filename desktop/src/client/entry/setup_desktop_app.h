#pragma once

// The set-up hook: run once on the main thread when the event loop is ready. It turns the bare shell
// into the client, in a fixed order in which later steps rely on what earlier ones made.

#include <string>
#include <vector>

#include "shell/app.h"
#include "support/result.h"

namespace zvk {

// Whether the client opens hidden in the tray: launched to start minimized ("--autostart" or
// "--start-minimized", compared exactly, argument 0 included) and the user wants that.
bool decide_start_hidden(const std::vector<std::string>& args, bool start_minimized);

// The settings listeners, in the order they hear of a patch: the tray menu, then the pages.
void register_desktop_settings_listeners(const shell::App& app);

// The page that window "main" opens first: the built-in start page.
std::string main_window_start_url();

// Every step of the set-up. A failure is fatal for the shell (its report and exit code).
Status setup_desktop_app(shell::App app);

}  // namespace zvk

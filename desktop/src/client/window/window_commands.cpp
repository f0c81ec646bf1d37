/*
 * Command bodies for opening the main window, hiding it to the tray and quitting. Each calls the
 * matching window operation on the call's app and answers the JSON literal null, never an error.
 */
#include "client/window/window_commands.h"

#include "client/window/main_window.h"

namespace zvk {

Result<std::string> run_desktop_window_open(shell::CommandCall& call) {
  desktop_window_open(call.app);
  return std::string("null");
}

Result<std::string> run_desktop_window_hide_to_tray(shell::CommandCall& call) {
  desktop_window_hide_to_tray(call.app);
  return std::string("null");
}

Result<std::string> run_desktop_window_quit(shell::CommandCall& call) {
  desktop_window_quit(call.app);
  return std::string("null");
}

}  // namespace zvk

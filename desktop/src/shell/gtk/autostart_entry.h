#pragma once

// Start at login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop, whose Exec line
// starts the executable with the launch arguments (for the client "--autostart"). Its TryExec names the
// executable, so that once the client is uninstalled the desktop skips the entry instead of failing to
// start a missing program at every login.

#include <string>
#include <vector>

#include "support/result.h"

namespace zvk::shell::gtk {

struct AutostartEntry {
  std::string identifier;  // the file's name without ".desktop"
  std::string name;        // the entry's Name
  std::string executable;  // absolute path
  std::vector<std::string> arguments;
  std::string icon;  // the entry's Icon: a theme icon name or an absolute path; empty: none
};

std::string autostart_entry_path(const std::string& identifier);
// The file's text; each Exec argument is quoted as the desktop-entry rules ask.
std::string autostart_entry_text(const AutostartEntry& entry);
// Written whole (temporary file, then rename).
Status enable_autostart(const AutostartEntry& entry);
// A missing entry is not an error.
Status disable_autostart(const std::string& identifier);
// True when the entry exists and is not marked hidden.
Result<bool> autostart_enabled(const std::string& identifier);

}  // namespace zvk::shell::gtk

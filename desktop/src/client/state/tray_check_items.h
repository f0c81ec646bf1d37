#pragma once

// The tray menu's three check items, kept so that the tray menu state can be read back. The handles share
// the live state of the items the tray shows (shell::MenuItem), so reading them never waits on the main
// thread; the items of a menu that has been replaced report themselves gone.

#include <memory>

#include "shell/tray.h"

namespace zvk {

struct TrayCheckItems {
  std::shared_ptr<shell::MenuItem> start_with_windows;
  std::shared_ptr<shell::MenuItem> start_minimized;
  std::shared_ptr<shell::MenuItem> close_to_tray;
};

}  // namespace zvk

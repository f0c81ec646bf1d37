#pragma once

// The tray menu's three check items, kept so that the tray menu state can be read back.

namespace zvk {

struct TrayCheckItems {};

}  // namespace zvk

#pragma once

// The settings record, kept in DesktopState and in "desktop-settings.json".

#include <string>

namespace zvk {

struct DesktopSettings {
  bool startWithWindows = false;
  bool startMinimized = false;
  bool closeToTray = true;
  std::string lastRoute = "/trade";

  friend bool operator==(const DesktopSettings&, const DesktopSettings&) = default;
};

}  // namespace zvk

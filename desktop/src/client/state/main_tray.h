#pragma once

#include <string_view>

#include "shell/app.h"
#include "shell/tray.h"

namespace zvk {

inline constexpr std::string_view kMainTrayId = "main";

// Whether the tray icon "main" exists and a tray host shows it: only then can a window hidden in the tray
// be brought back.
inline bool main_tray_shown(const shell::App& app) {
  auto tray = app.tray_by_id(kMainTrayId);
  return tray && tray->host_available();
}

}  // namespace zvk

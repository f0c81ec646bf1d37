#pragma once

// The command handler of the 22 desktop commands: the only road from a page to the native side. The
// shell calls it on the main thread for every page call that passed the grant check.

#include <optional>
#include <string_view>

#include "shell/command.h"

namespace zvk {

// In the order of the command grants.
enum class DesktopCommand {
  Bootstrap,
  Info,
  SettingsGet,
  SettingsSet,
  TrayMenuState,
  TrayMenuToggle,
  TraySetTooltip,
  WindowOpen,
  WindowHideToTray,
  WindowQuit,
  BrowserOpenUrl,
  UpdateCheck,
  UpdateInstall,
  LoginStartBrowserLogin,
  RuntimeWatchdogPing,
  NavigationUpdate,
  NotificationShow,
  EngineIdentity,
  EngineSeed,
  EngineWake,
  EnginePower,
  EngineSessionChanged,
};
inline constexpr std::size_t kDesktopCommandCount = 22;

// The command of exactly these bytes (no trimming, no case folding, no prefixes), or none.
std::optional<DesktopCommand> match_desktop_command(std::string_view name);

// Synchronous commands run inside this call; task commands are moved whole into a detached task of the
// async runtime. True when the call's reply was taken over; false for a name that is no desktop command
// (the call is left unanswered, and the shell rejects it with its not-found text).
bool dispatch_desktop_command(shell::CommandCall& call);

}  // namespace zvk

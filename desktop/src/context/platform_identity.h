#pragma once

// The words with which the client names its platform to the web application and the update server. They
// are a contract with both (the page's `platform`, the update target and architecture, the installer
// kind, the settings label), not a description of the machine we run on, so they stay what the platform
// expects until a Linux release of the server side exists. A Linux release changes them here, and only
// here.

#include <string_view>

namespace zvk::platform {

// `platform` in the page's answers ("DesktopInfo", "DesktopSettingsInfo").
inline constexpr std::string_view kPlatformName = "windows";
// {{target}} and {{arch}} of the update endpoint.
inline constexpr std::string_view kUpdateTarget = "windows";
inline constexpr std::string_view kUpdateArch = "x86_64";
// The installer kind the update feed names for our packages.
inline constexpr std::string_view kInstallerKind = "nsis";
// The tray menu's start-at-login item.
inline constexpr std::string_view kStartAtLoginLabel = "Start with Windows";

}  // namespace zvk::platform

#pragma once

// The fixed description of the client that is built into the executable: identity and version, and the
// settings of the deep-link and updater plug-ins. Every other application and security setting of the
// shell stays off or empty.

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context/builtin_origins.h"

namespace zvk {

inline constexpr std::string_view kProductName = "ZVK Quorvel";
inline constexpr std::string_view kVersionText = "2026.10.12";
inline constexpr std::string_view kIdentifier = "com.zvkquorvel.desktop";
inline constexpr std::string_view kDeepLinkScheme = "zvk-quorvel";
inline constexpr std::string_view kUpdateEndpointPath =
    "/api/desktop-updates/{{target}}/{{arch}}/{{current_version}}";
inline constexpr std::string_view kUpdateInstallMode = "passive";
inline constexpr std::string_view kMainWindowLabel = "main";

// The built-in web origin followed by the update path, placeholders unfilled.
std::string builtin_update_endpoint();

struct AppConfig {
  std::string product_name;
  std::string version;  // a semantic version, checked when the context is built
  std::string identifier;
  // No window and no tray icon is declared: the set-up hook creates both itself.
  // Plug-in name to its settings: exactly "deep-link" and "updater".
  std::map<std::string, nlohmann::json> plugins;
  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

}  // namespace zvk

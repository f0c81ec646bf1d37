#pragma once

// The fixed description of the client that is built into the executable: identity and version, where its
// pages come from, its icons and the program shipped beside it, and the settings of the deep-link and
// updater plug-ins. Every other application and security setting of the shell stays off or empty.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/builtin_origins.h"
#include "support/semantic_version.h"
#include "support/url.h"

namespace zvk {

inline constexpr std::string_view kProductName = "ZVK Quorvel";
inline constexpr std::string_view kVersionText = "2026.10.12";
inline constexpr std::string_view kIdentifier = "com.zvkquorvel.desktop";
// A development build loads its pages from here; a release build serves the embedded pages.
inline constexpr std::string_view kDevServerUrl = "http://localhost:14320/";
// Relative to the native client's folder: the folder whose files become the embedded pages.
inline constexpr std::string_view kPageFolder = "../src";
inline constexpr std::string_view kDeepLinkScheme = "zvk-quorvel";
inline constexpr std::string_view kUpdateEndpointPath =
    "/api/desktop-updates/{{target}}/{{arch}}/{{current_version}}";
inline constexpr std::string_view kUpdateInstallMode = "passive";
inline constexpr std::string_view kMainWindowLabel = "main";

// The built-in web origin followed by the update path, placeholders unfilled.
std::string builtin_update_endpoint();

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
  friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

struct BundleConfig {
  std::vector<std::string> icons;              // in the bundle's order
  std::vector<std::string> external_binaries;  // shipped beside the executable
  friend bool operator==(const BundleConfig&, const BundleConfig&) = default;
};

// The shell's security settings; the client sets none of them.
struct SecurityConfig {
  std::optional<std::string> content_security_policy;      // none
  std::optional<std::string> dev_content_security_policy;  // none
  bool isolate_page_calls = false;
  bool freeze_prototype = false;
  bool asset_protocol = false;  // no access to local files through the shell's asset scheme
  std::vector<std::pair<std::string, std::string>> extra_response_headers;
  friend bool operator==(const SecurityConfig&, const SecurityConfig&) = default;
};

struct AppConfig {
  std::string product_name;
  std::string version;  // the text; PackageInfo holds it parsed
  std::string identifier;
  Url dev_url;  // the development page server
  std::string page_folder;
  bool global_page_api = true;  // the shell's page global is given to every page
  // No window and no tray icon is declared: the set-up hook creates both itself.
  SecurityConfig security;
  BundleConfig bundle;
  // Plug-in name to its settings: exactly "deep-link" and "updater".
  std::map<std::string, nlohmann::json> plugins;
  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

}  // namespace zvk

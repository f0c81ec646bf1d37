#pragma once

// Downloads of the main window: only the platform's own documents save files. A download is the top
// frame's (which shows only what the navigation policy lets it), or comes from a URL of the app's
// origins; any other frame's download is refused, and standard error says so. A saved download is
// announced with a desktop notification that says where it went.

#include <string>
#include <string_view>

#include "client/navigation/navigation_policy.h"
#include "shell/app.h"
#include "shell/download_files.h"

namespace zvk {

inline constexpr std::string_view kDownloadRefusedLine =
    "ZVK Quorvel refused a download that a frame of another site started: ";
inline constexpr std::string_view kDownloadSavedTitle = "Download complete";

bool may_download(const NavigationPolicy& policy, const shell::DownloadRequest& request);

// may_download; a refusal prints kDownloadRefusedLine and the URL.
bool handle_download(const NavigationPolicy& policy, const shell::DownloadRequest& request);

// The notification "Download complete", "Saved as <path>"; nothing when notifications are unavailable.
void announce_download(const shell::App& app, const std::string& path);

}  // namespace zvk

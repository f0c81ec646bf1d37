#pragma once

// The real-window backend of the shell: GTK 3, WebKitGTK 4.1, AppIndicator and GIO (D-Bus). This
// header names no toolkit type; everything else in this folder is the backend's own.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/backend.h"

namespace zvk::shell::gtk {

struct GtkBackendOptions {
  // The application identifier ("com.zvkquorvel.desktop"): the bus name of the single instance, the
  // name of the autostart entry, of the runtime files and of the cache folder, and the windows' WM_CLASS.
  std::string identifier;
  // Where the web views keep cookies and storage; none: website data lives in memory only (tests). With
  // it, their HTTP cache goes to $XDG_CACHE_HOME/<identifier> (by default ~/.cache/<identifier>).
  std::optional<std::filesystem::path> website_data_dir;
  // PEM certificates of authorities whose server certificates the web views accept besides the system's
  // store (a build setting of the client); none: the system's store alone.
  std::optional<std::string> trusted_ca_certificates;
};

std::unique_ptr<Backend> make_gtk_backend(GtkBackendOptions options);

}  // namespace zvk::shell::gtk

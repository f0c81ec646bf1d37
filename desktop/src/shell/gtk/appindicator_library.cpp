// The AppIndicator functions the tray uses, loaded when the tray makes its indicator rather than when the
// process starts: the library and the D-Bus menu libraries it brings cost every exec of the client (and
// of its crash supervisor, the same executable) about 5 ms before main, while the tray comes only with
// the set-up, after the first window has started loading. Each function has the library's own name and
// signature, so the tray calls them as it would call the library. The library stays loaded for the rest
// of the process: its objects may live anywhere.
//
// When the library cannot be loaded, no indicator is made (app_indicator_new_with_path gives null) and
// the other functions do nothing.

#include <libayatana-appindicator/app-indicator.h>

#include "support/loaded_library.h"

namespace {

constexpr const char* kAppIndicatorLibrary = "libayatana-appindicator3.so.1";

struct AppIndicatorLibrary {
  bool usable = false;
  decltype(&::app_indicator_new_with_path) new_with_path = nullptr;
  decltype(&::app_indicator_set_icon_full) set_icon_full = nullptr;
  decltype(&::app_indicator_set_menu) set_menu = nullptr;
  decltype(&::app_indicator_set_status) set_status = nullptr;
  decltype(&::app_indicator_set_title) set_title = nullptr;
};

AppIndicatorLibrary load() {
  AppIndicatorLibrary lib;
  const zvk::LoadedLibrary library(kAppIndicatorLibrary);
  const bool all = library.find("app_indicator_new_with_path", lib.new_with_path) &&
                   library.find("app_indicator_set_icon_full", lib.set_icon_full) &&
                   library.find("app_indicator_set_menu", lib.set_menu) &&
                   library.find("app_indicator_set_status", lib.set_status) &&
                   library.find("app_indicator_set_title", lib.set_title);
  if (!all) return AppIndicatorLibrary{};  // an unusable library: as if there were none (it stays mapped)
  lib.usable = true;
  return lib;
}

const AppIndicatorLibrary& appindicator_library() {
  static const AppIndicatorLibrary lib = load();
  return lib;
}

}  // namespace

extern "C" {

AppIndicator* app_indicator_new_with_path(const gchar* id, const gchar* icon_name,
                                          AppIndicatorCategory category, const gchar* icon_theme_path) {
  const auto& lib = appindicator_library();
  return lib.usable ? lib.new_with_path(id, icon_name, category, icon_theme_path) : nullptr;
}

void app_indicator_set_icon_full(AppIndicator* self, const gchar* icon_name, const gchar* icon_desc) {
  const auto& lib = appindicator_library();
  if (lib.usable) lib.set_icon_full(self, icon_name, icon_desc);
}

void app_indicator_set_menu(AppIndicator* self, GtkMenu* menu) {
  const auto& lib = appindicator_library();
  if (lib.usable) lib.set_menu(self, menu);
}

void app_indicator_set_status(AppIndicator* self, AppIndicatorStatus status) {
  const auto& lib = appindicator_library();
  if (lib.usable) lib.set_status(self, status);
}

void app_indicator_set_title(AppIndicator* self, const gchar* title) {
  const auto& lib = appindicator_library();
  if (lib.usable) lib.set_title(self, title);
}

}  // extern "C"

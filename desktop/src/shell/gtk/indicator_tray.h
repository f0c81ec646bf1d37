#pragma once

// A tray icon on libayatana-appindicator (a StatusNotifierItem on the session bus) with its GtkMenu.
//
// What AppIndicator lacks: it reports no click on the icon itself (the host opens the menu on any click)
// and shows no tooltip. The tooltip is set as the indicator's title, which StatusNotifier hosts show as
// the item's name where they show one; icon events are never raised. Whether any host shows the icon is
// what StatusNotifierWatch sees on the bus.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/backend.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/status_notifier_watch.h"
#include "shell/gtk/widget_ptr.h"

typedef struct _AppIndicator AppIndicator;

namespace zvk::shell::gtk {

class IndicatorTray : public TrayBackend {
 public:
  static Result<std::shared_ptr<IndicatorTray>> create(ShellEvents& events, const std::string& id,
                                                       const RgbaImage& icon,
                                                       const std::optional<std::string>& tooltip,
                                                       const std::optional<Menu>& menu);
  ~IndicatorTray() override;

  Status set_menu(const Menu& menu) override;
  Status set_tooltip(const std::optional<std::string>& tooltip) override;
  bool host_available() const override { return watch_.host_available(); }
  Status set_icon(const RgbaImage& icon);

  // For the backend's own tests: the GtkMenu now shown.
  GtkMenu* gtk_menu() const { return menu_.get(); }

 private:
  IndicatorTray(ShellEvents& events, std::string id);
  void item_activated(GtkMenuItem* widget, const std::shared_ptr<MenuItem>& item);

  ShellEvents& events_;
  std::string id_;
  std::string icon_folder_;
  int icon_serial_ = 0;
  std::string icon_file_;
  GObjectPtr<AppIndicator> indicator_;
  WidgetPtr<GtkMenu> menu_;
  StatusNotifierWatch watch_;
};

// The tray icon's PNG file, written from the RGBA image (AppIndicator takes icons by file or theme name).
Status write_rgba_png(const RgbaImage& icon, const std::string& path);

}  // namespace zvk::shell::gtk

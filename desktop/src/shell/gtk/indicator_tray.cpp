#include "shell/gtk/indicator_tray.h"

#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <utility>

#include "shell/gtk/main_thread_check.h"
#include "shell/gtk/x11_display.h"

namespace zvk::shell::gtk {
namespace {

std::string safe_name(const std::string& id) {
  std::string out;
  for (char c : id)
    out += g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.' ? c : '_';
  return out.empty() ? "tray" : out;
}

struct ItemBinding {
  IndicatorTray* tray;
  std::shared_ptr<MenuItem> item;
};

// Workaround: gtk_check_menu_item_set_active() from code emits "toggled" and "activate" as a click does,
// which would report a menu event the user never made. The menu's state is therefore set before its
// handlers are connected, with this guard around every such call for any handler already connected.
// Could go if GTK offered a silent setter.
class ProgrammaticToggleGuard {
 public:
  explicit ProgrammaticToggleGuard(GtkCheckMenuItem* item) : item_(item) {
    g_object_set_data(G_OBJECT(item_), "zvk-programmatic", GINT_TO_POINTER(1));
  }
  ~ProgrammaticToggleGuard() { g_object_set_data(G_OBJECT(item_), "zvk-programmatic", nullptr); }
  static bool active(GtkMenuItem* item) {
    return g_object_get_data(G_OBJECT(item), "zvk-programmatic") != nullptr;
  }

 private:
  GtkCheckMenuItem* item_;
};

// Workaround: with no StatusNotifierItem host, AppIndicator falls back to a GtkStatusIcon, which only X
// has (an XEmbed tray); elsewhere (Wayland) the icon has no widget and GTK logs criticals about it at
// every icon or status change, while nothing is shown. The fallback is therefore switched off for the
// class (the process has one indicator) where the display is not X. Could go with AppIndicator
// checking the display itself.
void without_status_icon_fallback(AppIndicator* indicator) {
  if (is_x11_display(gdk_display_get_default())) return;
  // The instance's own class: the library is loaded by name, so its type function is not linked.
  auto* klass = reinterpret_cast<AppIndicatorClass*>(G_OBJECT_GET_CLASS(indicator));
  klass->fallback = nullptr;
  klass->unfallback = nullptr;
}

}  // namespace

Status write_rgba_png(const RgbaImage& icon, const std::string& path) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) {
    return Error("The tray icon image is not a whole RGBA image");
  }
  GObjectPtr<GdkPixbuf> pixbuf = adopt(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
  GError* raw = nullptr;
  if (!gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", &raw, nullptr)) {
    GErrorPtr error(raw);
    return Error::caused("Unable to write the tray icon", error_text(error.get()));
  }
  return ok_status();
}

Result<std::shared_ptr<IndicatorTray>> IndicatorTray::create(ShellEvents& events, const std::string& id,
                                                             const RgbaImage& icon,
                                                             const std::optional<std::string>& tooltip,
                                                             const std::optional<Menu>& menu) {
  expect_main_thread();
  std::shared_ptr<IndicatorTray> tray(new IndicatorTray(events, id));
  std::string folder_name = safe_name(id) + "-tray-" + std::to_string(getpid());
  GCharPtr folder(g_build_filename(g_get_user_runtime_dir(), folder_name.c_str(), nullptr));
  if (g_mkdir_with_parents(folder.get(), 0700) != 0) return Error("Unable to create the tray icon folder");
  tray->icon_folder_ = folder.get();
  ZVK_TRY(tray->set_icon(icon));
  if (tooltip) ZVK_TRY(tray->set_tooltip(tooltip));
  if (menu) {
    ZVK_TRY(tray->set_menu(*menu));
  } else {
    // AppIndicator shows nothing without a menu.
    ZVK_TRY(tray->set_menu(Menu()));
  }
  app_indicator_set_status(tray->indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

IndicatorTray::IndicatorTray(ShellEvents& events, std::string id) : events_(events), id_(std::move(id)) {}

IndicatorTray::~IndicatorTray() {
  if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  indicator_.reset();
  // Destroying the menu disconnects its items' handlers, which hold this tray.
  menu_.reset();
  if (!icon_file_.empty()) g_remove(icon_file_.c_str());
  if (!icon_folder_.empty()) g_rmdir(icon_folder_.c_str());
}

Status IndicatorTray::set_icon(const RgbaImage& icon) {
  expect_main_thread();
  // A new name for every image: hosts cache icons by name.
  std::string name = "tray-" + std::to_string(++icon_serial_);
  GCharPtr path(g_build_filename(icon_folder_.c_str(), (name + ".png").c_str(), nullptr));
  ZVK_TRY(write_rgba_png(icon, path.get()));
  if (!indicator_) {
    indicator_ = adopt(app_indicator_new_with_path(
        id_.c_str(), name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_folder_.c_str()));
    if (!indicator_) {
      g_remove(path.get());
      return Error("Unable to create the tray icon: the AppIndicator library cannot be loaded");
    }
    without_status_icon_fallback(indicator_.get());
  } else {
    app_indicator_set_icon_full(indicator_.get(), name.c_str(), id_.c_str());
  }
  if (!icon_file_.empty()) g_remove(icon_file_.c_str());
  icon_file_ = path.get();
  return ok_status();
}

Status IndicatorTray::set_menu(const Menu& menu) {
  expect_main_thread();
  WidgetPtr<GtkMenu> widget = own_widget(GTK_MENU(gtk_menu_new()));
  for (const auto& item : menu.items()) {
    GtkWidget* entry;
    if (item->is_check_item()) {
      entry = gtk_check_menu_item_new_with_label(item->label().c_str());
      ProgrammaticToggleGuard guard(GTK_CHECK_MENU_ITEM(entry));
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), item->is_checked().value_or(false));
    } else {
      entry = gtk_menu_item_new_with_label(item->label().c_str());
    }
    gtk_widget_set_sensitive(entry, item->is_enabled().value_or(true));
    gtk_widget_set_name(entry, item->id().c_str());
    g_signal_connect_data(
        entry, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer data) {
          auto* binding = static_cast<ItemBinding*>(data);
          if (ProgrammaticToggleGuard::active(activated)) return;
          binding->tray->item_activated(activated, binding->item);
        }),
        new ItemBinding{this, item}, [](gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); },
        GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(widget.get()), entry);
  }
  gtk_widget_show_all(GTK_WIDGET(widget.get()));
  app_indicator_set_menu(indicator_.get(), widget.get());
  menu_ = std::move(widget);  // the menu shown before is destroyed
  return ok_status();
}

void IndicatorTray::item_activated(GtkMenuItem* widget, const std::shared_ptr<MenuItem>& item) {
  if (item->is_check_item() && GTK_IS_CHECK_MENU_ITEM(widget)) {
    item->set_checked_state(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)));
  }
  events_.menu_event(id_, item->id());
}

Status IndicatorTray::set_tooltip(const std::optional<std::string>& tooltip) {
  expect_main_thread();
  app_indicator_set_title(indicator_.get(), tooltip ? tooltip->c_str() : "");
  return ok_status();
}

}  // namespace zvk::shell::gtk

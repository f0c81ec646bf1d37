#pragma once

// Whether a StatusNotifier host runs on the desktop: a tray icon made with AppIndicator is shown only
// while something owns org.kde.StatusNotifierWatcher on the session bus (a panel's tray host). Stock
// desktops without such a host show no icon at all, and a window hidden "to the tray" there could never
// come back.

#include <gio/gio.h>

namespace zvk::shell::gtk {

inline constexpr const char* kStatusNotifierWatcherName = "org.kde.StatusNotifierWatcher";

// Watches the watcher's name from construction on; the bus answers from the main loop, so a host is
// known only once the loop has turned (until then, and without a session bus, there is none).
class StatusNotifierWatch {
 public:
  StatusNotifierWatch();  // main thread
  ~StatusNotifierWatch();
  StatusNotifierWatch(const StatusNotifierWatch&) = delete;
  StatusNotifierWatch& operator=(const StatusNotifierWatch&) = delete;

  bool host_available() const;  // main thread

 private:
  static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_vanished(GDBusConnection*, const gchar*, gpointer self);

  guint watch_ = 0;
  bool available_ = false;
};

}  // namespace zvk::shell::gtk

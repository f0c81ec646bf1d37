/*
 * Tracks whether anything owns the StatusNotifierWatcher name on the session bus. The constructor
 * starts a GIO name watch, and its appeared and vanished callbacks flip available_, which
 * host_available reads on the main thread.
 */
#include "shell/gtk/status_notifier_watch.h"

#include "shell/gtk/main_thread_check.h"

namespace zvk::shell::gtk {

StatusNotifierWatch::StatusNotifierWatch() {
  expect_main_thread();
  // GIO calls back only while the watch lasts: g_bus_unwatch_name cancels what it has queued.
  watch_ =
      g_bus_watch_name(G_BUS_TYPE_SESSION, kStatusNotifierWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                       &StatusNotifierWatch::on_appeared, &StatusNotifierWatch::on_vanished, this, nullptr);
}

StatusNotifierWatch::~StatusNotifierWatch() {
  if (watch_ != 0) g_bus_unwatch_name(watch_);
}

bool StatusNotifierWatch::host_available() const {
  expect_main_thread();
  return available_;
}

void StatusNotifierWatch::on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  // self is the this pointer given to g_bus_watch_name; the destructor unwatches, so the pointer
  // is not used after the object is gone.
  static_cast<StatusNotifierWatch*>(self)->available_ = true;
}

void StatusNotifierWatch::on_vanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<StatusNotifierWatch*>(self)->available_ = false;
}

}  // namespace zvk::shell::gtk

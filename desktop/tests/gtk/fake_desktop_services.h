#pragma once

// Fake desktop services on the test's session bus, served from a thread of their own (with a private
// connection), so that the backend under test may call them synchronously from the main thread:
//  - org.freedesktop.Notifications records every Notify call and answers GetCapabilities with the
//    capabilities it was made with (a server that reads markup in bodies has "body-markup");
//  - org.kde.StatusNotifierWatcher takes the tray's registration, so the test can read the tray's menu
//    through com.canonical.dbusmenu as a tray host would.

#include <gio/gio.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/gobject_ptr.h"

namespace zvk::gtk_test {

struct ReceivedNotification {
  std::string app_name;
  std::string summary;
  std::string body;
};

struct RegisteredItem {
  std::string bus_name;
  std::string object_path;
};

class FakeDesktopServices {
 public:
  // Returns once both names are owned (taken over from an earlier instance still holding them).
  explicit FakeDesktopServices(std::vector<std::string> capabilities = {"body"});
  ~FakeDesktopServices();
  bool ready() const { return ready_; }

  std::vector<ReceivedNotification> notifications() const;
  int capability_queries() const;
  std::optional<RegisteredItem> registered_item() const;

  // Calls a method from the services' own connection while the main loop keeps turning (the callee is
  // usually this very process). The reply, or none on error (the error text in `error`).
  shell::gtk::GVariantPtr call(const std::string& bus_name, const std::string& path,
                               const std::string& interface, const std::string& method, GVariant* parameters,
                               std::string* error = nullptr);

 private:
  static void on_method(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                        gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                   const gchar* interface, const gchar* property, GError** error,
                                   gpointer self);
  void serve();

  std::vector<std::string> capabilities_;
  std::unique_ptr<GMainContext, shell::gtk::FreeWith<g_main_context_unref>> context_;
  std::unique_ptr<GMainLoop, shell::gtk::FreeWith<g_main_loop_unref>> loop_;
  shell::gtk::GObjectPtr<GDBusConnection> connection_;  // the service thread's
  std::thread thread_;
  mutable std::mutex mutex_;
  bool ready_ = false;
  int owned_ = 0;
  std::vector<ReceivedNotification> notifications_;
  int capability_queries_ = 0;
  std::optional<RegisteredItem> item_;
};

}  // namespace zvk::gtk_test

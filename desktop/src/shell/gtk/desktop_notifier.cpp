#include "shell/gtk/desktop_notifier.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <memory>
#include <optional>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_thread_check.h"

namespace zvk::shell::gtk {
namespace {

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr int kBusCallTimeoutMs = 2000;

// The unique bus name of the process that serves notifications now; none when nobody does yet (a
// server started by D-Bus activation appears with the first call to it) or the bus does not answer.
std::optional<std::string> notification_server_owner() {
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!bus) {
    GErrorPtr error(raw);
    return std::nullopt;
  }
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", kNotificationsName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
      kBusCallTimeoutMs, nullptr, &raw));
  if (!reply) {
    GErrorPtr error(raw);
    return std::nullopt;
  }
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  return std::string(owner ? owner : "");
}

// Whether the notification server reads markup in bodies. Its answer is kept for as long as the same
// server (the same unique bus name) serves notifications; a server that replaces it is asked again.
// Called on the main thread only (show_desktop_notification checks), so `known` needs no lock.
bool server_reads_body_markup() {
  struct Known {
    std::string owner;
    bool body_markup = false;
  };
  static std::optional<Known> known;
  std::optional<std::string> owner = notification_server_owner();
  if (owner && known && known->owner == *owner) return known->body_markup;
  GList* caps = notify_get_server_caps();
  bool body_markup = false;
  for (GList* cap = caps; cap; cap = cap->next) {
    if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0) body_markup = true;
  }
  // No list is also what a failed query gives: nothing is kept then, and the next notification asks.
  if (caps && owner) known = Known{*owner, body_markup};
  g_list_free_full(caps, g_free);
  return body_markup;
}

}  // namespace

std::string escape_body_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Status show_desktop_notification(const std::string& app_name, const std::string& title,
                                 const std::string& body, const std::string& icon_name) {
  expect_main_thread();
  if (!notify_is_initted() && !notify_init(app_name.c_str())) {
    return Error("The notification library could not start");
  }
  std::string shown_body = server_reads_body_markup() ? escape_body_markup(body) : body;
  GObjectPtr<NotifyNotification> notification = adopt(notify_notification_new(
      title.c_str(), shown_body.c_str(), icon_name.empty() ? nullptr : icon_name.c_str()));
  GError* raw = nullptr;
  if (!notify_notification_show(notification.get(), &raw)) {
    GErrorPtr error(raw);
    return Error(error_text(error.get()));
  }
  return ok_status();
}

}  // namespace zvk::shell::gtk

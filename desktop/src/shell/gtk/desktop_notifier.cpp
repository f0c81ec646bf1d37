/*
 * Shows one desktop notification through a chain of asynchronous session-bus calls run from the
 * main loop. show_desktop_notification makes a Showing and starts it: a timer for the bound and
 * g_bus_get, then GetNameOwner, then GetCapabilities unless known_server has cached that owner's
 * answer, then Notify. Each callback takes the reference its step held, returns at once when done
 * is already spent, and otherwise calls the next step or finish. finish runs done once, stops the
 * timer and cancels any call still pending.
 */
#include "shell/gtk/desktop_notifier.h"

#include <gio/gio.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <utility>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_thread_check.h"
#include "support/text.h"

namespace zvk::shell::gtk {
namespace {

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

// Whether the notification server reads markup in bodies, as the server of that unique bus name said.
// Its answer is kept for as long as the same server serves notifications; a server that replaces it is
// asked again. Main thread only.
struct KnownServer {
  // The unique bus name the answer came from; a different owner means the cached answer no longer
  // applies.
  std::string owner;
  bool body_markup = false;
};
std::optional<KnownServer>& known_server() {
  static std::optional<KnownServer> known;
  return known;
}

// One notification on its way: the steps run from the main loop, each on the answer to the one before,
// and the first of the server's answer and the bound answers `done`.
struct Showing : std::enable_shared_from_this<Showing> {
  OutgoingNotification message;
  std::function<void(Status)> done;
  std::chrono::milliseconds bound{};
  GObjectPtr<GCancellable> cancel = adopt(g_cancellable_new());
  GObjectPtr<GDBusConnection> bus;
  std::string owner;
  SourceId timer;

  // done is moved out and cleared before it runs, so any later finish returns at once, and
  // cancelling makes the pending call's callback find done spent.
  void finish(Status status) {
    if (!done) return;
    auto answer = std::move(done);
    done = nullptr;
    timer.remove();
    g_cancellable_cancel(cancel.get());
    answer(std::move(status));
  }

  // Each bus call gets the whole bound as its own timeout in milliseconds, 4000 for the default.
  int timeout_ms() const { return static_cast<int>(bound.count()); }

  // Each asynchronous step holds the notification until its callback runs.
  static gpointer hold(const std::shared_ptr<Showing>& self) { return new std::shared_ptr<Showing>(self); }
  // Frees the heap copy made by hold and returns its reference, which keeps the Showing alive for
  // the rest of the callback.
  static std::shared_ptr<Showing> take(gpointer data) {
    std::unique_ptr<std::shared_ptr<Showing>> held(static_cast<std::shared_ptr<Showing>*>(data));
    return std::move(*held);
  }
  // The error of a finished call, or none; a call cancelled by the bound is over already.
  bool failed(GError* raw) {
    GErrorPtr error(raw);
    if (!error) return false;
    finish(Error(error_text(error.get())));
    return true;
  }

  void start() {
    auto self = shared_from_this();
    // The timer holds only a weak reference, so it alone does not keep a Showing alive once every
    // step has ended.
    struct Timer {
      std::weak_ptr<Showing> showing;
    };
    timer = SourceId(g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(bound.count()),
        [](gpointer data) {
          auto showing = static_cast<Timer*>(data)->showing.lock();
          if (showing) {
            // The source ends by returning G_SOURCE_REMOVE; its id is released before finish calls
            // timer.remove().
            showing->timer.release();
            // Whole seconds, rounded down: 4000 ms gives "4 seconds", and 1000 or 1500 ms gives "1
            // second".
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(showing->bound).count();
            showing->finish(Error("The notification server did not answer within " + std::to_string(seconds) +
                                  (seconds == 1 ? " second" : " seconds")));
          }
          return G_SOURCE_REMOVE;
        },
        new Timer{self}, [](gpointer data) { delete static_cast<Timer*>(data); }));
    g_bus_get(G_BUS_TYPE_SESSION, cancel.get(), &Showing::on_bus, hold(self));
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto self = take(data);
    GError* raw = nullptr;
    // The connection is adopted before done is checked, so its reference is dropped even when the
    // notification is already over.
    GObjectPtr<GDBusConnection> bus = adopt(g_bus_get_finish(result, &raw));
    if (!self->done || self->failed(raw)) return;
    self->bus = std::move(bus);
    g_dbus_connection_call(self->bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kNotificationsName),
                           G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, self->timeout_ms(),
                           self->cancel.get(), &Showing::on_owner, hold(self));
  }

  static void on_owner(GObject* source, GAsyncResult* result, gpointer data) {
    auto self = take(data);
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    GErrorPtr error(raw);
    if (!self->done) return;
    // No owner yet is no failure: a server started by D-Bus activation appears with the first call.
    if (reply) {
      const gchar* owner = nullptr;
      g_variant_get(reply.get(), "(&s)", &owner);
      self->owner = owner ? owner : "";
    }
    auto& known = known_server();
    // The same server as last time: its body-markup answer is reused and GetCapabilities is
    // skipped.
    if (!self->owner.empty() && known && known->owner == self->owner) {
      self->notify(known->body_markup);
      return;
    }
    g_dbus_connection_call(self->bus.get(), kNotificationsName, kNotificationsPath, kNotificationsName,
                           "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                           self->timeout_ms(), self->cancel.get(), &Showing::on_capabilities, hold(self));
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    auto self = take(data);
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    if (!self->done || self->failed(raw)) return;
    bool body_markup = false;
    GVariantIter* caps = nullptr;
    g_variant_get(reply.get(), "(as)", &caps);
    const gchar* cap = nullptr;
    while (g_variant_iter_next(caps, "&s", &cap)) {
      // Only the exact capability name counts; any other leaves body_markup false, so the body
      // goes as plain text.
      if (g_strcmp0(cap, "body-markup") == 0) body_markup = true;
    }
    g_variant_iter_free(caps);
    if (!self->owner.empty()) known_server() = KnownServer{self->owner, body_markup};
    self->notify(body_markup);
  }

  void notify(bool body_markup) {
    std::string shown_body = body_markup ? escape_body_markup(message.body) : message.body;
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(static_cast<gint64>(getpid())));
    if (!message.desktop_entry.empty()) {
      g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                            g_variant_new_string(message.desktop_entry.c_str()));
    }
    // Notify's arguments: replaces_id 0 asks for a new notification, a null "as" gives an empty
    // action list, and expire_timeout -1 leaves the display time to the server.
    GVariant* parameters =
        g_variant_new("(susssasa{sv}i)", message.app_name.c_str(), 0u, message.app_icon.c_str(),
                      message.title.c_str(), shown_body.c_str(), nullptr, &hints, -1);
    g_dbus_connection_call(bus.get(), kNotificationsName, kNotificationsPath, kNotificationsName, "Notify",
                           parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms(),
                           cancel.get(), &Showing::on_notified, hold(shared_from_this()));
  }

  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    auto self = take(data);
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    if (!self->done || self->failed(raw)) return;
    self->finish(ok_status());
  }
};

}  // namespace

std::string escape_body_markup(std::string_view text) {
  return escape_markup(text, MarkupQuotes::Kept);
}

void show_desktop_notification(OutgoingNotification notification, std::function<void(Status)> done,
                               std::chrono::milliseconds bound) {
  // known_server and every callback are used on the main thread only, so the cache needs no lock.
  expect_main_thread();
  auto showing = std::make_shared<Showing>();
  showing->message = std::move(notification);
  showing->done = std::move(done);
  showing->bound = bound;
  showing->start();
}

}  // namespace zvk::shell::gtk

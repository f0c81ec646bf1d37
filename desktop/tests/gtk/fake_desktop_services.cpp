/*
 * Stands in for a desktop's notification server and status-notifier watcher on the session bus, so
 * tests can see what the app sends. The constructor starts a thread that runs a private GLib main
 * context, opens its own bus connection there, exports both interfaces and claims both well-known
 * names, while the caller pumps its own loop until that thread reports ready or failed. Handlers
 * run on that thread and record notifications, capability queries and the registered item under
 * mutex_, which the accessors copy out. call() sends a D-Bus call from that thread and waits for
 * its reply; the destructor quits the loop and joins.
 */
#include "fake_desktop_services.h"

#include <atomic>
#include <memory>

#include "real_window_harness.h"

namespace zvk::gtk_test {
namespace {

using shell::gtk::GCharPtr;
using shell::gtk::GErrorPtr;
using shell::gtk::GVariantPtr;

const char* const kIntrospection = R"XML(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)XML";

}  // namespace

FakeDesktopServices::FakeDesktopServices(std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)) {
  // The context and loop exist before the thread starts, since serve() pushes that context as its
  // thread default and runs that loop.
  context_.reset(g_main_context_new());
  loop_.reset(g_main_loop_new(context_.get(), FALSE));
  thread_ = std::thread([this] { serve(); });
  // Both flags are set by serve() under mutex_, so the constructor returns either with both names
  // owned or with owned_ negative.
  pump_until([this] {
    std::lock_guard lock(mutex_);
    return ready_ || owned_ < 0;
  });
}

FakeDesktopServices::~FakeDesktopServices() {
  // Quitting makes g_main_loop_run in serve() return, after which serve() closes the connection;
  // joining waits for that before the members go away.
  g_main_loop_quit(loop_.get());
  if (thread_.joinable()) thread_.join();
}

void FakeDesktopServices::serve() {
  // Pushed first so the connection, the exported objects' handlers and the calls from call()
  // dispatch in this thread's context rather than the caller's.
  g_main_context_push_thread_default(context_.get());
  GError* raw = nullptr;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (address) {
    raw = nullptr;
    // A connection of its own rather than the shared bus singleton; the message-bus flag makes it
    // register with the bus and get a unique name before the names are requested.
    connection_ = shell::gtk::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    error.reset(raw);
  }
  // A failure to find the address or to connect sets owned_ to -1, which releases the
  // constructor's wait.
  if (!connection_) {
    std::lock_guard lock(mutex_);
    owned_ = -1;
    g_main_context_pop_thread_default(context_.get());
    return;
  }
  // interfaces[0] and [1] follow the order of kIntrospection: Notifications, then the watcher.
  std::unique_ptr<GDBusNodeInfo, shell::gtk::FreeWith<g_dbus_node_info_unref>> node(
      g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  // One table serves both objects with `this` as user data; with no set_property entry, the
  // watcher's properties are read-only.
  static const GDBusInterfaceVTable vtable = {
      &FakeDesktopServices::on_method, &FakeDesktopServices::on_get_property, nullptr, {}};
  g_dbus_connection_register_object(connection_.get(), "/org/freedesktop/Notifications", node->interfaces[0],
                                    &vtable, this, nullptr, nullptr);
  g_dbus_connection_register_object(connection_.get(), "/StatusNotifierWatcher", node->interfaces[1], &vtable,
                                    this, nullptr, nullptr);
  // Allow replacement, replace an existing owner, do not queue: an instance made while an earlier one
  // is still going away takes the names over.
  for (const char* name : {"org.freedesktop.Notifications", "org.kde.StatusNotifierWatcher"}) {
    // A failed or timed-out RequestName leaves reply null and owned_ unchanged, so that name does
    // not count.
    GVariantPtr reply(
        g_dbus_connection_call_sync(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 7u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    std::lock_guard lock(mutex_);
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply.get(), "(u)", &result);
      if (result == 1 || result == 4) ++owned_;  // the primary owner, or already it
    }
  }
  {
    std::lock_guard lock(mutex_);
    // ready_ only when both names were won; otherwise owned_ goes to -1, so the constructor stops
    // waiting either way.
    ready_ = owned_ == 2;
    if (!ready_) owned_ = -1;
  }
  g_main_loop_run(loop_.get());
  // After the loop stops, the connection is closed and dropped while the context is still pushed,
  // then the node info is freed.
  g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  connection_.reset();
  node.reset();
  g_main_context_pop_thread_default(context_.get());
}

void FakeDesktopServices::on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                    const gchar* method, GVariant* parameters,
                                    GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeDesktopServices*>(data);
  std::string name = method;
  if (name == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    // The strings are borrowed from `parameters` with "&s"; the arguments after the body are not
    // read.
    g_variant_get_child(parameters, 0, "&s", &app);
    g_variant_get_child(parameters, 1, "u", &replaces);
    g_variant_get_child(parameters, 2, "&s", &icon);
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    std::size_t id;
    {
      std::lock_guard lock(self->mutex_);
      self->notifications_.push_back({app, summary, body});
      // The id is the count after the push, so the first notification gets 1, the second 2, and
      // none gets 0.
      id = self->notifications_.size();
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(id)));
  } else if (name == "GetCapabilities") {
    std::vector<const gchar*> caps;
    {
      std::lock_guard lock(self->mutex_);
      ++self->capability_queries_;
    }
    // capabilities_ is set in the constructor and not changed in the code shown, so it is read
    // without the lock; the trailing nullptr ends the array that "^as" expects.
    for (const auto& cap : self->capabilities_)
      caps.push_back(cap.c_str());
    caps.push_back(nullptr);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps.data()));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "zvk", "1", "1.2"));
  } else if (name == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // The argument may be an object path or a bus name: "/Some/Item" keeps that path with the
    // caller's unique name as bus, ":1.5" keeps that bus with path "/StatusNotifierItem". Each
    // registration replaces the previous one.
    std::string path = service && service[0] == '/' ? service : "/StatusNotifierItem";
    std::string bus = service && service[0] != '/' ? service : sender;
    {
      std::lock_guard lock(self->mutex_);
      self->item_ = RegisteredItem{bus, path};
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    // CloseNotification and RegisterStatusNotifierHost get an empty reply and record nothing.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

GVariant* FakeDesktopServices::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                               const gchar* property, GError**, gpointer data) {
  auto* self = static_cast<FakeDesktopServices*>(data);
  std::string name = property;
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  // RegisteredStatusNotifierItems lists the one item, if any, as bus name followed by path, e.g.
  // ":1.5/StatusNotifierItem", and is an empty array otherwise.
  std::lock_guard lock(self->mutex_);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  if (self->item_)
    g_variant_builder_add(&items, "s", (self->item_->bus_name + self->item_->object_path).c_str());
  return g_variant_builder_end(&items);
}

std::vector<ReceivedNotification> FakeDesktopServices::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

int FakeDesktopServices::capability_queries() const {
  std::lock_guard lock(mutex_);
  return capability_queries_;
}

std::optional<RegisteredItem> FakeDesktopServices::registered_item() const {
  std::lock_guard lock(mutex_);
  return item_;
}

GVariantPtr FakeDesktopServices::call(const std::string& bus_name, const std::string& path,
                                      const std::string& interface, const std::string& method,
                                      GVariant* parameters, std::string* error) {
  // Shared between the caller and the service thread: the caller may stop waiting after 15
  // seconds, and the heap copy of the shared_ptr keeps the record alive until the reply callback
  // takes it over and deletes it.
  struct Pending {
    FakeDesktopServices* self;
    std::string bus, path, interface, method;
    GVariantPtr parameters;
    // Atomic because the service thread sets it and the caller's pump reads it; reply and error
    // are written before it.
    std::atomic<bool> done{false};
    GVariantPtr reply;
    std::string error;
  };
  auto pending = std::make_shared<Pending>();
  pending->self = this;
  pending->bus = bus_name;
  pending->path = path;
  pending->interface = interface;
  pending->method = method;
  // ref_sink takes over a floating parameters value, so it stays alive until the call is made on
  // the other thread.
  if (parameters) pending->parameters.reset(g_variant_ref_sink(parameters));
  auto* keep = new std::shared_ptr<Pending>(pending);
  // The invoke runs its callback in context_, owned by the service thread, so the bus call starts
  // there and its reply callback runs there too.
  g_main_context_invoke(
      context_.get(),
      [](gpointer data) -> gboolean {
        auto* p = static_cast<std::shared_ptr<Pending>*>(data);
        g_dbus_connection_call(
            (*p)->self->connection_.get(), (*p)->bus.c_str(), (*p)->path.c_str(), (*p)->interface.c_str(),
            (*p)->method.c_str(), (*p)->parameters.get(), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer inner) {
              std::unique_ptr<std::shared_ptr<Pending>> owner(static_cast<std::shared_ptr<Pending>*>(inner));
              GError* raw = nullptr;
              (*owner)->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
              GErrorPtr e(raw);
              if (e) (*owner)->error = e->message;
              (*owner)->done = true;
            },
            p);
        return G_SOURCE_REMOVE;
      },
      keep);
  // The bus call gives up after 10 seconds, inside this 15-second wait, so a missing reply
  // normally ends as an error rather than a timeout here.
  pump_until([&] { return pending->done.load(); }, std::chrono::seconds(15));
  if (error) *error = pending->error;
  // On a timeout the caller gets nullptr; error carries the D-Bus message when the reply came back
  // as an error and is empty on success.
  return pending->done ? std::move(pending->reply) : nullptr;
}

}  // namespace zvk::gtk_test

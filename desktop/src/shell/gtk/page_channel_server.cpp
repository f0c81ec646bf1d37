/*
 * Runs the listening end of the page channel on the main thread. start() makes a private folder, a
 * random secret and a non-blocking Unix socket whose main-loop source accepts one connection per
 * wakeup. Each accepted connection waits in connections_ with a hello deadline and a short frame
 * limit until received() matches its hello to an attached client by secret, page id and ticket. It
 * then becomes that client's only newest connection and gets the full frame limit. Closed
 * connections are only marked at first and are erased later from an idle callback; close() or the
 * destructor removes the socket file and folder once.
 */
#include "shell/gtk/page_channel_server.h"

#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "shell/gtk/main_thread_check.h"
#include "support/crypto.h"
#include "support/system_error.h"

namespace zvk::shell::gtk {
namespace {

// Every byte pair is compared whatever the first difference, so the time taken does not depend on
// where the secrets differ; only a length mismatch returns early.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

// The user's own folder for sockets when the session names one, else the temporary folder.
std::string channel_parent_folder() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime && g_path_is_absolute(runtime) && g_file_test(runtime, G_FILE_TEST_IS_DIR)) return runtime;
  return g_get_tmp_dir();
}

}  // namespace

Result<std::unique_ptr<PageChannelServer>> PageChannelServer::start() {
  expect_main_thread();
  std::unique_ptr<PageChannelServer> server(new PageChannelServer());
  GError* raw = nullptr;
  // Made with mode 0700: only this user reaches the socket inside.
  GCharPtr folder(g_build_filename(channel_parent_folder().c_str(), "zvk-page-channel-XXXXXX", nullptr));
  // g_mkdtemp_full fills in the XXXXXX inside folder's own buffer, which is why folder_ is read
  // from that buffer afterwards.
  if (!g_mkdtemp_full(folder.get(), 0700))
    return Error("The page channel's folder cannot be made: " + describe_errno(errno));
  GErrorPtr error;
  server->folder_ = folder.get();
  server->socket_path_ = server->folder_ + "/channel";
  // Sixteen random bytes in lowercase hex make a 32-character secret.
  server->secret_ = hex_lower(random_bytes(16));
  server->listener_ =
      adopt(g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &raw));
  error.reset(raw);
  if (!server->listener_)
    return Error("The page channel's socket cannot be made: " + error_text(error.get()));
  GObjectPtr<GSocketAddress> address = adopt(g_unix_socket_address_new(server->socket_path_.c_str()));
  // The socket file goes into the newly made folder, so binding without address reuse finds no
  // earlier file there.
  if (!g_socket_bind(server->listener_.get(), address.get(), FALSE, &raw) ||
      !g_socket_listen(server->listener_.get(), &raw)) {
    error.reset(raw);
    return Error("The page channel cannot listen: " + error_text(error.get()));
  }
  // Without blocking, g_socket_accept in accept_one returns null instead of waiting when a wakeup
  // holds no connection.
  g_socket_set_blocking(server->listener_.get(), FALSE);
  GSourcePtr source(g_socket_create_source(server->listener_.get(), G_IO_IN, nullptr));
  // No destroy notify is given for the raw server pointer; shut() removes this source through
  // incoming_, and the destructor always runs shut().
  g_source_set_callback(source.get(), G_SOURCE_FUNC(&PageChannelServer::on_incoming), server.get(), nullptr);
  server->incoming_ = SourceId(g_source_attach(source.get(), nullptr));
  return server;
}

PageChannelServer::~PageChannelServer() {
  // The pending sweep is removed first so that its idle callback cannot run on a destroyed server;
  // clearing connections_ then destroys every ChannelSocket before the listener closes.
  sweep_.remove();
  connections_.clear();
  shut();
}

void PageChannelServer::close() {
  expect_main_thread();
  shut();
}

void PageChannelServer::shut() {
  // closed_ makes the destructor's call after close(), or any repeated close(), do nothing.
  if (closed_) return;
  closed_ = true;
  incoming_.remove();
  if (listener_) {
    g_socket_close(listener_.get(), nullptr);
    listener_.reset();
  }
  // The socket file is unlinked before the folder because g_rmdir removes only an empty folder.
  if (!socket_path_.empty()) g_unlink(socket_path_.c_str());
  if (!folder_.empty()) g_rmdir(folder_.c_str());
}

std::size_t PageChannelServer::waiting_connections() const {
  return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(), [](const auto& c) {
    // A connection keeps newest after its client detaches, so it is not counted as waiting.
    return !c.closed && c.client == nullptr && !c.newest;
  }));
}

void PageChannelServer::attach(Client* client) {
  clients_.push_back(client);
}

void PageChannelServer::detach(Client* client) {
  clients_.remove(client);
  // The newest flag stays set, so any later message on such a connection fails the hello check in
  // received() and closes it instead of binding it anew.
  for (auto& connection : connections_) {
    if (connection.client == client) connection.client = nullptr;
  }
}

bool PageChannelServer::send(Client* client, std::string_view text) {
  for (auto& connection : connections_) {
    // received() clears newest on a client's other connections before setting it, so at most one
    // open connection matches here.
    if (connection.client == client && connection.newest && !connection.closed) {
      connection.socket->send(text);
      return true;
    }
  }
  return false;
}

void PageChannelServer::drop_connections_for_test(Client* client) {
  expect_main_thread();
  for (auto& connection : connections_) {
    // Shutting the socket lets the read watch see the end, so closed() runs by the same path as
    // for a broken connection.
    if (connection.client == client && !connection.closed) connection.socket->shut_down();
  }
}

gboolean PageChannelServer::on_incoming(GSocket*, GIOCondition, gpointer self) {
  static_cast<PageChannelServer*>(self)->accept_one();
  // Returning continue keeps the listener watched; the source fires again while more connections
  // wait, one accepted per wakeup.
  return G_SOURCE_CONTINUE;
}

void PageChannelServer::accept_one() {
  GObjectPtr<GSocket> socket = adopt(g_socket_accept(listener_.get(), nullptr, nullptr));
  if (!socket) return;
  // A flood of connections that say nothing: the newest are turned away at once.
  if (waiting_connections() >= kMaxConnectionsBeforeHello) {
    g_socket_close(socket.get(), nullptr);
    return;
  }
  connections_.emplace_back();
  // connections_ is a std::list, so this pointer stays valid while other connections are added or
  // erased; sweep() erases this element only after closed() has removed its deadline.
  Connection* connection = &connections_.back();
  connection->socket = std::make_unique<ChannelSocket>(
      std::move(socket), [this, connection](std::string text) { received(*connection, std::move(text)); },
      [this, connection]() { closed(*connection); });
  connection->socket->set_frame_limit(kMaxHelloFrame);
  struct Deadline {
    PageChannelServer* server;
    Connection* connection;
  };
  // After 5000 ms without a hello the connection is closed; the destroy notify frees the heap
  // Deadline whether the timeout fires or is removed.
  connection->hello_deadline = SourceId(g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kHelloDeadline.count()),
      [](gpointer data) {
        auto* deadline = static_cast<Deadline*>(data);
        // The source ends itself by returning G_SOURCE_REMOVE, so the id is only released;
        // removing it here would remove it twice.
        deadline->connection->hello_deadline.release();
        deadline->server->closed(*deadline->connection);
        return G_SOURCE_REMOVE;
      },
      new Deadline{this, connection}, [](gpointer data) { delete static_cast<Deadline*>(data); }));
}

void PageChannelServer::received(Connection& connection, std::string text) {
  if (connection.closed) return;
  auto message = parse_channel_message(text);
  if (connection.client == nullptr) {
    // The first message says which page this is, with the secret and the page's ticket; anything else
    // ends the connection. The ticket is what binds the connection to the page: WebKit gave it only to
    // the web process that shows the page.
    bool hello = message && message->kind == ChannelMessageKind::Hello && !connection.newest;
    Client* client = nullptr;
    if (hello && same_secret(message->hello.secret, secret_)) {
      // take_ticket is only called for clients whose page id matches, and a match uses the ticket
      // up.
      for (Client* candidate : clients_) {
        if (candidate->page_id() == message->hello.page_id && candidate->take_ticket(message->hello.ticket))
          client = candidate;
      }
    }
    if (!client) {
      closed(connection);
      return;
    }
    // Earlier connections of the same page stop being heard and answered from here on.
    for (auto& other : connections_) {
      if (other.client == client) other.newest = false;
    }
    connection.client = client;
    connection.newest = true;
    connection.hello_deadline.remove();
    // ChannelSocket asks for frames one at a time, so the raised limit already governs the frames
    // buffered behind the hello.
    connection.socket->set_frame_limit(kMaxChannelFrame);
    client->connected();
    return;
  }
  // Client-to-web-process kinds and a repeated hello are ignored without ending the connection.
  if (!message || message->kind == ChannelMessageKind::Hello ||
      message->kind == ChannelMessageKind::Answers || message->kind == ChannelMessageKind::Evaluate)
    return;
  // An older connection of the page (a web process it has left) is not heard any more.
  if (!connection.newest) return;
  connection.client->channel_message(*message);
}

void PageChannelServer::closed(Connection& connection) {
  // Clearing client and newest makes send(), detach() and waiting_connections() pass over the
  // connection until sweep() erases it.
  connection.closed = true;
  connection.hello_deadline.remove();
  connection.client = nullptr;
  connection.newest = false;
  // The connection's socket is in one of its own callbacks: it goes from the main loop.
  if (sweep_) return;
  sweep_ = SourceId(g_idle_add(
      [](gpointer self) {
        auto* server = static_cast<PageChannelServer*>(self);
        server->sweep_.release();
        server->sweep();
        return G_SOURCE_REMOVE;
      },
      this));
}

void PageChannelServer::sweep() {
  // Erasing a connection destroys its ChannelSocket, which closes the socket.
  connections_.remove_if([](const Connection& connection) { return connection.closed; });
}

}  // namespace zvk::shell::gtk

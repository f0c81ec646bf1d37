#include "shell/gtk/page_channel_server.h"

#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>

#include <algorithm>

#include "shell/gtk/main_thread_check.h"
#include "support/crypto.h"

namespace zvk::shell::gtk {
namespace {

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

}  // namespace

Result<std::unique_ptr<PageChannelServer>> PageChannelServer::start() {
  expect_main_thread();
  std::unique_ptr<PageChannelServer> server(new PageChannelServer());
  GError* raw = nullptr;
  // g_dir_make_tmp makes the folder with mode 0700: only this user reaches the socket inside.
  GCharPtr folder(g_dir_make_tmp("zvk-page-channel-XXXXXX", &raw));
  GErrorPtr error(raw);
  if (!folder) return Error("The page channel's folder cannot be made: " + error_text(error.get()));
  server->folder_ = folder.get();
  server->socket_path_ = server->folder_ + "/channel";
  server->secret_ = hex_lower(random_bytes(16));
  server->listener_ =
      adopt(g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &raw));
  error.reset(raw);
  if (!server->listener_)
    return Error("The page channel's socket cannot be made: " + error_text(error.get()));
  GObjectPtr<GSocketAddress> address = adopt(g_unix_socket_address_new(server->socket_path_.c_str()));
  if (!g_socket_bind(server->listener_.get(), address.get(), FALSE, &raw) ||
      !g_socket_listen(server->listener_.get(), &raw)) {
    error.reset(raw);
    return Error("The page channel cannot listen: " + error_text(error.get()));
  }
  g_socket_set_blocking(server->listener_.get(), FALSE);
  GSourcePtr source(g_socket_create_source(server->listener_.get(), G_IO_IN, nullptr));
  g_source_set_callback(source.get(), G_SOURCE_FUNC(&PageChannelServer::on_incoming), server.get(), nullptr);
  server->incoming_ = SourceId(g_source_attach(source.get(), nullptr));
  return server;
}

PageChannelServer::~PageChannelServer() {
  incoming_.remove();
  sweep_.remove();
  connections_.clear();
  if (listener_) g_socket_close(listener_.get(), nullptr);
  if (!socket_path_.empty()) g_unlink(socket_path_.c_str());
  if (!folder_.empty()) g_rmdir(folder_.c_str());
}

void PageChannelServer::attach(Client* client) {
  clients_.push_back(client);
}

void PageChannelServer::detach(Client* client) {
  clients_.remove(client);
  for (auto& connection : connections_) {
    if (connection.client == client) connection.client = nullptr;
  }
}

void PageChannelServer::send(Client* client, std::string_view text) {
  for (auto& connection : connections_) {
    if (connection.client == client && connection.newest && !connection.closed) {
      connection.socket->send(text);
      return;
    }
  }
}

gboolean PageChannelServer::on_incoming(GSocket*, GIOCondition, gpointer self) {
  static_cast<PageChannelServer*>(self)->accept_one();
  return G_SOURCE_CONTINUE;
}

void PageChannelServer::accept_one() {
  GObjectPtr<GSocket> socket = adopt(g_socket_accept(listener_.get(), nullptr, nullptr));
  if (!socket) return;
  connections_.emplace_back();
  Connection* connection = &connections_.back();
  connection->socket = std::make_unique<ChannelSocket>(
      std::move(socket), [this, connection](std::string text) { received(*connection, std::move(text)); },
      [this, connection]() { closed(*connection); });
}

void PageChannelServer::received(Connection& connection, std::string text) {
  if (connection.closed) return;
  auto message = parse_channel_message(text);
  if (connection.client == nullptr) {
    // The first message says which page this is, with the secret; anything else ends the connection.
    bool hello = message && message->kind == ChannelMessageKind::Hello && !connection.newest;
    Client* client = nullptr;
    if (hello && same_secret(message->hello.secret, secret_)) {
      for (Client* candidate : clients_) {
        if (candidate->page_id() == message->hello.page_id) client = candidate;
      }
    }
    if (!client) {
      closed(connection);
      return;
    }
    for (auto& other : connections_) {
      if (other.client == client) other.newest = false;
    }
    connection.client = client;
    connection.newest = true;
    return;
  }
  if (!message || message->kind == ChannelMessageKind::Hello || message->kind == ChannelMessageKind::Answers)
    return;
  // An older connection of the page (a web process it has left) is not heard any more.
  if (!connection.newest) return;
  connection.client->channel_message(*message);
}

void PageChannelServer::closed(Connection& connection) {
  connection.closed = true;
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
  connections_.remove_if([](const Connection& connection) { return connection.closed; });
}

}  // namespace zvk::shell::gtk

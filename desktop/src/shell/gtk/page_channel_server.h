#pragma once

// The client's end of the page channel (see page_channel_wire.h): a Unix socket in a folder of its own
// that only this user can enter, and a secret that the web processes get from WebKit with the module's
// start data. A connection that does not begin with the secret is closed. After its hello a connection
// belongs to the page it names; the page's newest connection is the one it is answered on (WebKit may
// move a page to a new web process).

#include <gio/gio.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/page_channel_socket.h"
#include "shell/gtk/page_channel_wire.h"
#include "support/result.h"

namespace zvk::shell::gtk {

class PageChannelServer {
 public:
  // What the channel of one web view is to the server.
  class Client {
   public:
    virtual ~Client() = default;
    // The page id its view has now (webkit_web_view_get_page_id).
    virtual std::uint64_t page_id() const = 0;
    // Every message of the page's newest connection after its hello.
    virtual void channel_message(ChannelMessage& message) = 0;
  };

  // Makes the folder and starts listening.
  static Result<std::unique_ptr<PageChannelServer>> start();
  PageChannelServer(const PageChannelServer&) = delete;
  PageChannelServer& operator=(const PageChannelServer&) = delete;
  ~PageChannelServer();

  const std::string& socket_path() const { return socket_path_; }
  const std::string& secret() const { return secret_; }

  void attach(Client* client);
  void detach(Client* client);
  // Sends to the client's page on its newest connection; nothing while it has none.
  void send(Client* client, std::string_view text);

 private:
  struct Connection {
    std::unique_ptr<ChannelSocket> socket;
    Client* client = nullptr;  // after the hello
    bool newest = false;       // the one its client is answered on
    bool closed = false;
  };

  PageChannelServer() = default;
  static gboolean on_incoming(GSocket*, GIOCondition, gpointer self);
  void accept_one();
  void received(Connection& connection, std::string text);
  void closed(Connection& connection);
  void sweep();

  std::string folder_;
  std::string socket_path_;
  std::string secret_;
  GObjectPtr<GSocket> listener_;
  SourceId incoming_;
  SourceId sweep_;
  std::list<Connection> connections_;
  std::list<Client*> clients_;
};

}  // namespace zvk::shell::gtk

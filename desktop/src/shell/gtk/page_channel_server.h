#pragma once

// The client's end of the page channel (see page_channel_wire.h): a Unix socket in a folder of its own
// that only this user can enter (under $XDG_RUNTIME_DIR, else the temporary folder), and a secret that
// the web processes get from WebKit with the module's start data. A connection must begin with a hello
// that holds the secret and a ticket its page was given (see Client::take_ticket), within
// kHelloDeadline and in one short frame; otherwise it is closed, and no more than
// kMaxConnectionsBeforeHello connections wait for their hello at once. After its hello a connection
// belongs to the page whose ticket it holds; the page's newest connection is the one it is answered on
// (WebKit may move a page to a new web process).

#include <gio/gio.h>

#include <chrono>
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

inline constexpr std::chrono::milliseconds kHelloDeadline{5000};
inline constexpr std::size_t kMaxConnectionsBeforeHello = 16;

class PageChannelServer {
 public:
  // What the channel of one web view is to the server.
  class Client {
   public:
    virtual ~Client() = default;
    // The page id its view has now (webkit_web_view_get_page_id).
    virtual std::uint64_t page_id() const = 0;
    // Whether `ticket` is one this page gave its web process and has not been used; it is used now.
    virtual bool take_ticket(std::string_view ticket) = 0;
    // Every message of the page's newest connection after its hello.
    virtual void channel_message(ChannelMessage& message) = 0;
    // A connection of the page said its hello: it is the newest from now on.
    virtual void connected() {}
  };

  // Makes the folder and starts listening.
  static Result<std::unique_ptr<PageChannelServer>> start();
  PageChannelServer(const PageChannelServer&) = delete;
  PageChannelServer& operator=(const PageChannelServer&) = delete;
  ~PageChannelServer();

  // Stops listening and removes the socket and its folder (at most once). The backend calls it when its
  // loop ends, on every road out of a run (quit, termination signal, restart, failed set-up): the
  // windows and WebKit may hold the server past the loop, and the process may end without destroying
  // it. Web processes connect no more after this.
  void close();

  const std::string& socket_path() const { return socket_path_; }
  const std::string& secret() const { return secret_; }
  // The folder that holds the socket (for the web-process sandbox).
  const std::string& folder() const { return folder_; }
  // Connections that have not said hello yet.
  std::size_t waiting_connections() const;

  void attach(Client* client);
  void detach(Client* client);
  // Sends to the client's page on its newest connection; false (and nothing sent) while it has none.
  bool send(Client* client, std::string_view text);
  // Test support: ends the client's connections as a broken socket would.
  void drop_connections_for_test(Client* client);

 private:
  struct Connection {
    std::unique_ptr<ChannelSocket> socket;
    Client* client = nullptr;  // after the hello
    bool newest = false;       // the one its client is answered on
    bool closed = false;
    SourceId hello_deadline;  // until the hello
  };

  PageChannelServer() = default;
  static gboolean on_incoming(GSocket*, GIOCondition, gpointer self);
  void accept_one();
  void received(Connection& connection, std::string text);
  void closed(Connection& connection);
  void sweep();
  void shut();

  std::string folder_;
  std::string socket_path_;
  bool closed_ = false;
  std::string secret_;
  GObjectPtr<GSocket> listener_;
  SourceId incoming_;
  SourceId sweep_;
  std::list<Connection> connections_;
  std::list<Client*> clients_;
};

}  // namespace zvk::shell::gtk

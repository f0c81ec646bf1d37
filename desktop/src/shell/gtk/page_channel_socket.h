#pragma once

// One end of a page channel connection (see page_channel_wire.h), on the thread of the default main
// context: frames in, frames out. Neither end ever blocks on the other: what the socket does not take
// at once waits here until it can be written, so two ends that both send a lot cannot stall each other.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/page_channel_wire.h"

namespace zvk::shell::gtk {

class ChannelSocket {
 public:
  using MessageHandler = std::function<void(std::string text)>;
  using ClosedHandler = std::function<void()>;

  // `socket` is connected. The handlers run on the main context's thread; either may destroy this.
  ChannelSocket(GObjectPtr<GSocket> socket, MessageHandler on_message, ClosedHandler on_closed);
  ChannelSocket(const ChannelSocket&) = delete;
  ChannelSocket& operator=(const ChannelSocket&) = delete;
  ~ChannelSocket();

  // Sends one message; nothing once the connection is closed.
  void send(std::string_view text);
  bool is_open() const { return open_; }
  // Ends the connection both ways, as a broken one ends; the closed handler runs from the read watch.
  void shut_down() { g_socket_shutdown(socket_.get(), TRUE, TRUE, nullptr); }
  // The longest frame this end takes from now on (see ChannelFrameReader::set_limit).
  void set_frame_limit(std::size_t limit) { reader_.set_limit(limit); }

 private:
  static gboolean on_readable(GSocket*, GIOCondition condition, gpointer self);
  static gboolean on_writable(GSocket*, GIOCondition condition, gpointer self);
  void flush();
  // Hands out the whole frames received; false when the connection ended or its owner went.
  bool deliver(const std::weak_ptr<bool>& alive);
  // From the read watch only: ends the connection and reports it.
  void close();

  GObjectPtr<GSocket> socket_;
  MessageHandler on_message_;
  ClosedHandler on_closed_;
  ChannelFrameReader reader_;
  std::string pending_;  // framed bytes the socket has not taken yet
  SourceId read_source_;
  SourceId write_source_;
  bool open_ = true;
  bool reported_ = false;  // on_closed_ ran
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zvk::shell::gtk

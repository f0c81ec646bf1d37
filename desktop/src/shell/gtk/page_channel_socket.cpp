#include "shell/gtk/page_channel_socket.h"

#include <utility>

namespace zvk::shell::gtk {
namespace {

guint watch(GSocket* socket, GIOCondition condition, GSourceFunc callback, gpointer data) {
  GSourcePtr source(g_socket_create_source(socket, condition, nullptr));
  g_source_set_callback(source.get(), callback, data, nullptr);
  return g_source_attach(source.get(), nullptr);
}

}  // namespace

ChannelSocket::ChannelSocket(GObjectPtr<GSocket> socket, MessageHandler on_message, ClosedHandler on_closed)
    : socket_(std::move(socket)), on_message_(std::move(on_message)), on_closed_(std::move(on_closed)) {
  g_socket_set_blocking(socket_.get(), FALSE);
  read_source_ = SourceId(watch(socket_.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                G_SOURCE_FUNC(&ChannelSocket::on_readable), this));
}

ChannelSocket::~ChannelSocket() {
  read_source_.remove();
  write_source_.remove();
  if (socket_) g_socket_close(socket_.get(), nullptr);
}

void ChannelSocket::send(std::string_view text) {
  if (!open_) return;
  pending_ += channel_frame(text);
  if (!write_source_) flush();
}

void ChannelSocket::flush() {
  while (!pending_.empty()) {
    GError* raw = nullptr;
    gssize sent = g_socket_send(socket_.get(), pending_.data(), pending_.size(), nullptr, &raw);
    GErrorPtr error(raw);
    if (sent < 0) {
      if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) break;
      // The read watch sees the broken connection too, and reports it from there: a sender's frame is
      // no place to end the connection's owner.
      open_ = false;
      pending_.clear();
      write_source_.remove();
      return;
    }
    pending_.erase(0, static_cast<std::size_t>(sent));
  }
  if (pending_.empty()) {
    write_source_.remove();
  } else if (!write_source_) {
    write_source_ =
        SourceId(watch(socket_.get(), G_IO_OUT, G_SOURCE_FUNC(&ChannelSocket::on_writable), this));
  }
}

gboolean ChannelSocket::on_writable(GSocket*, GIOCondition, gpointer self) {
  auto* channel = static_cast<ChannelSocket*>(self);
  channel->write_source_.release();
  channel->flush();
  // flush() made a new watch if bytes are still waiting; this one ends.
  return G_SOURCE_REMOVE;
}

gboolean ChannelSocket::on_readable(GSocket*, GIOCondition, gpointer self) {
  auto* channel = static_cast<ChannelSocket*>(self);
  std::weak_ptr<bool> alive = channel->alive_;
  char buffer[65536];
  // Frames are handed out after each read, so that a frame limit set by a handler (after a hello)
  // governs the bytes behind it; and a peer that never stops sending lets the main loop turn.
  for (int reads = 0; reads < 16; ++reads) {
    GError* raw = nullptr;
    gssize got = g_socket_receive(channel->socket_.get(), buffer, sizeof buffer, nullptr, &raw);
    GErrorPtr error(raw);
    if (got < 0 && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) break;
    if (got <= 0) {
      channel->read_source_.release();
      channel->close();
      return G_SOURCE_REMOVE;
    }
    channel->reader_.append(buffer, static_cast<std::size_t>(got));
    if (!channel->deliver(alive)) return G_SOURCE_REMOVE;
    if (static_cast<std::size_t>(got) < sizeof buffer) break;
  }
  return G_SOURCE_CONTINUE;
}

bool ChannelSocket::deliver(const std::weak_ptr<bool>& alive) {
  for (;;) {
    bool torn = false;
    auto text = reader_.next(torn);
    if (torn) {
      read_source_.release();
      close();
      return false;
    }
    if (!text) return true;
    on_message_(std::move(*text));
    if (alive.expired()) return false;  // the handler ended this connection's owner
    if (!open_) {                       // a send from the handler found the connection broken
      read_source_.release();
      close();
      return false;
    }
  }
}

void ChannelSocket::close() {
  if (reported_) return;
  reported_ = true;
  open_ = false;
  write_source_.remove();
  pending_.clear();
  if (on_closed_) on_closed_();
}

}  // namespace zvk::shell::gtk

#pragma once

// The page -> native command channel of one web view, built so that the engine, not the page, says who
// calls (the shell's module in the web process is the other end; see web_process/):
//  - Only the top frame's documents get the page API's transport; sub-frames have no way to the shell.
//  - Each call carries the calling document's own location and security origin, which the page cannot
//    forge, and the document's identity. The module drops calls of a document that the top frame no
//    longer shows; this side drops calls of a document other than the one the page last said is shown.
//  - A call whose location is not of the origin the view shows waits until the view's location changes:
//    WebKit tells of a commit over a connection of its own, which a busy client may read after the new
//    document's first calls on this one. Calls of a document replaced meanwhile are dropped; those still
//    waiting after kHeldCallsDeadline, or beyond the bound of what waits, are refused.
//  - A call whose message the strict reader refuses is answered with the reason, when its id can be
//    found; every call that reaches the handler is answered by the shell.
//  - The page's web process asks its view (over WebKit's own page messages) for a one-time ticket, which
//    its connection's hello must hold: a web process can speak only for pages WebKit gave it.
//  - The calls of one turn of the page's script arrive together (in as many messages as the frame limit
//    needs); answers given while they are handed over go back together too, split the same way. No
//    message is ever longer than a frame: that would end the page's connection.
// The shell core then checks the caller URL and the window label of each call against its grants.

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/command.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/page_channel_server.h"
#include "shell/page_api.h"

namespace zvk::shell::gtk {

// The failure a call gets in place of an answer too long for the page channel's frames.
inline constexpr const char* kAnswerTooLargeText =
    "The answer to the page call is too large for the page channel, which carries at most 64 MiB at once";

// What waits for the view to show the location of its calls, and for how long.
inline constexpr std::size_t kMaxHeldMessages = 16;
inline constexpr std::size_t kMaxHeldBytes = kMaxChannelFrame;
inline constexpr std::chrono::seconds kHeldCallsDeadline{10};
inline constexpr const char* kCallsHeldTooLongText =
    "The window did not show the page that made the call within 10 seconds";
inline constexpr const char* kTooManyCallsHeldText =
    "Too many page calls wait for the window to show the page that made them";

struct ChannelCall {
  std::string caller_url;      // the calling document's own location
  bool opaque_origin = false;  // the calling document's security origin is opaque
  TransportMessage message;    // the page API's transport message, read
};

class InvokeChannel : public PageChannelServer::Client {
 public:
  using Handler = std::function<void(ChannelCall)>;

  InvokeChannel(WebKitWebView* view, std::shared_ptr<PageChannelServer> server, Handler handler);
  InvokeChannel(const InvokeChannel&) = delete;
  InvokeChannel& operator=(const InvokeChannel&) = delete;
  ~InvokeChannel() override;

  // The number of the document the page last said its top frame shows ("" before the first).
  const std::string& current_document() const { return document_; }
  // A new one-time ticket for a connection of this page (what the page's web process is given).
  std::string give_ticket();
  // Test support: the server this channel's page connects to, and an end of the page's connection as
  // a broken socket ends it.
  const PageChannelServer& server() const { return *server_; }
  void drop_connection_for_test() { server_->drop_connections_for_test(this); }
  // Test support: the messages of calls waiting for the view to show their location.
  std::size_t held_messages() const { return held_.size(); }

  // Settles window.__ZVK_SHELL__'s promise `call_id` in the document that made the call. An answer for a
  // call not waiting here (answered already, or forgotten), or for a document that is no longer shown,
  // is dropped.
  void answer(const std::string& call_id, const ReplyOutcome& outcome);
  // The view's window is gone, or its web process: the calls made so far get no answer.
  void forget_calls();
  // The view committed another document: the calls of the document being left get no answer. Those of a
  // document that has said it is shown are kept (see above), and its calls that wait are heard now.
  void document_committed();
  // The top frame accepted its next document: the document shown is being left, and the calls it makes
  // as it goes (its pagehide handlers') are dropped like those of a replaced document, until the page
  // says which document it shows next. `stays` when the load ended without replacing it after all.
  void document_leaving() { leaving_ = document_; }
  void document_stays() { leaving_.clear(); }
  // Runs `script` in the main world of the document the page's top frame shows when it gets there.
  // Before the page's web process has connected, the scripts wait (the newest kMaxWaitingScripts).
  void evaluate(const std::string& script);

 private:
  std::uint64_t page_id() const override;
  bool take_ticket(std::string_view ticket) override;
  void channel_message(ChannelMessage& message) override;
  void connected() override;
  enum class CallsFate { Heard, Held, Dropped };
  CallsFate fate_of(const ChannelMessage& message) const;
  void hear(ChannelMessage& message);
  void hold(ChannelMessage message);
  ChannelMessage take_oldest_held();
  void hear_held();
  void refuse(const ChannelMessage& message, const char* sentence);
  void refuse_call(const std::string& text, const std::string& document, std::string sentence);
  void send_answers();
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer self);
  static gboolean on_held_deadline(gpointer self);

  WebKitWebView* view_;
  std::shared_ptr<PageChannelServer> server_;
  Handler handler_;
  std::string document_;
  std::string leaving_;                                   // the document being left, "" when none
  std::unordered_map<std::string, std::string> callers_;  // the calling document's number, by call id
  // The current document's answers not sent yet: the JSON array's text without its closing bracket.
  std::string ready_;
  bool dispatching_ = false;         // handing a message's calls to the handler
  std::deque<std::string> tickets_;  // given and not yet used, the newest last
  std::deque<std::string> waiting_scripts_;
  // Calls of the document shown whose location the view does not show yet, the oldest first.
  std::deque<ChannelMessage> held_;
  std::size_t held_bytes_ = 0;
  bool hearing_held_ = false;
  SourceId held_deadline_;
  SignalConnection user_messages_;
  SignalConnection uri_changes_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Same origin (scheme, host, port) for URLs with a host, as the URL Standard parses them; otherwise the
// same text without a fragment.
bool same_document_origin(const std::string& a, const std::string& b);

}  // namespace zvk::shell::gtk

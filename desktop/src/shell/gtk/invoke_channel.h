#pragma once

// The page -> native command channel of one web view, built so that the engine, not the page, says who
// calls (the shell's module in the web process is the other end; see web_process/):
//  - Only the top frame's documents get the page API's transport; sub-frames have no way to the shell.
//  - Each call carries the calling document's own location, which the page cannot forge, and the
//    document's number. The module drops calls of a document that the top frame no longer shows; this
//    side drops calls of a document other than the one the page last said is shown, and calls whose
//    location is not of the origin the view now shows.
//  - The calls of one turn of the page's script arrive together; answers given while they are handed
//    over go back together too.
// The shell core then checks the caller URL and the window label of each call against its grants.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "shell/command.h"
#include "shell/gtk/page_channel_server.h"
#include "shell/page_api.h"

namespace zvk::shell::gtk {

struct ChannelCall {
  std::string caller_url;    // the calling document's own location
  TransportMessage message;  // the page API's transport message, read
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
  // Test support: the server this channel's page connects to.
  const PageChannelServer& server() const { return *server_; }

  // Settles window.__ZVK_SHELL__'s promise `call_id` in the document that made the call. An answer for a
  // call not waiting here (answered already, or forgotten), or for a document that is no longer shown,
  // is dropped.
  void answer(const std::string& call_id, const ReplyOutcome& outcome);
  // The view committed another document, or its window is gone: the calls made so far get no answer.
  void forget_calls() { callers_.clear(); }

 private:
  std::uint64_t page_id() const override;
  void channel_message(ChannelMessage& message) override;
  void send_answers();

  WebKitWebView* view_;
  std::shared_ptr<PageChannelServer> server_;
  Handler handler_;
  std::string document_;
  std::unordered_map<std::string, std::string> callers_;  // the calling document's number, by call id
  // The current document's answers not sent yet: the JSON array's text without its closing bracket.
  std::string ready_;
  bool dispatching_ = false;  // handing a message's calls to the handler
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Same origin (scheme, host, port) for URLs with a host, as the URL Standard parses them; otherwise the
// same text without a fragment.
bool same_document_origin(const std::string& a, const std::string& b);

}  // namespace zvk::shell::gtk

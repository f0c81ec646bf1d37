#pragma once

// The page -> native command channel of one web view, built so that the native side, not the page, says
// who calls:
//  - The script-message handler lives in an isolated script world injected into the top frame only.
//    Neither the page's own scripts nor any sub-frame can see or call it.
//  - The page's transport (window.__ZVK_SHELL_TRANSPORT__, main world, top frame) collects the call
//    messages of one turn of the page's script and hands them to that world as one synchronous DOM event
//    on the top window, when the turn's microtasks run. Only scripts that can reach the top document's own
//    objects can dispatch it: the top page itself (and same-origin frames, which can run script in the top
//    page anyway); a cross-origin frame cannot. (A window.postMessage road with a source check would be
//    equally strict but costs a task per call each way.)
//  - Calls made before the isolated listener exists (at document start, the main world's scripts run
//    first) wait in the transport until the listener says it listens.
//  - The isolated listener attaches its own document's location, which the page cannot forge, and posts
//    each batch of calls as one script message.
//  - Each committed document gets a fresh token, pushed into the isolated world at load commit; messages
//    carry it, and a message whose token is not the current document's (a document that has been
//    replaced) is dropped here, as is one whose location is not of the view's current origin.
// The shell core then checks the caller URL and the window label of each call against its grants.
// Answers travel back as script-message replies, many in one: this side keeps the reply of the latest
// message of the current document, and answers it with every answer ready at that moment; while calls are
// still waiting for theirs, the isolated world keeps one message here (a batch of calls, or an empty one).
// The answers reach the page API through one DOM event of the isolated world per reply.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/gobject_ptr.h"

namespace zvk::shell::gtk {

struct ChannelCall {
  std::string caller_url;  // the calling document's own location
  std::string message;     // the page API's transport message (JSON text)
  std::string token;       // the document's token
};

class InvokeChannel {
 public:
  using Handler = std::function<void(ChannelCall)>;

  static constexpr const char* kWorldName = "zvk-shell-channel";
  static constexpr const char* kHandlerName = "zvkShellChannel";

  // Main thread. Adds the transport and the isolated listener to the view's user content manager; add
  // them before the page API script and the window's scripts.
  InvokeChannel(WebKitWebView* view, Handler handler);
  InvokeChannel(const InvokeChannel&) = delete;
  InvokeChannel& operator=(const InvokeChannel&) = delete;
  ~InvokeChannel();

  // The token of the document now committed in the view.
  const std::string& current_token() const { return token_; }

  // Settles window.__ZVK_SHELL__'s promise `call_id` of the document `token`: with the success JSON text,
  // or with the failure JSON value (both as the page API's settle function takes them). An answer for a
  // document that has been replaced is dropped.
  void answer(const std::string& token, const std::string& call_id, bool ok, const std::string& json_text);

  // Test support: runs `script` in the channel's isolated world of the top document (main thread).
  void evaluate_in_channel_world(const std::string& script);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  // The reply of one script message: answered once (an empty text settles nothing in the page), or
  // with an empty text when it goes away unanswered.
  class HeldReply {
   public:
    HeldReply(WebKitScriptMessageReply* reply, JSCContext* context);
    HeldReply(HeldReply&& other) noexcept;
    HeldReply& operator=(HeldReply&& other) noexcept;
    HeldReply(const HeldReply&) = delete;
    HeldReply& operator=(const HeldReply&) = delete;
    ~HeldReply();
    void send_text(const std::string& text);

   private:
    WebKitScriptMessageReply* reply_ = nullptr;
    GObjectPtr<JSCContext> context_;
  };

  void handle_message(JSCValue* message, HeldReply reply);
  void send_answers();
  void document_committed();

  WebKitWebView* view_;
  GObjectPtr<WebKitUserContentManager> content_;
  Handler handler_;
  std::string token_;
  std::optional<HeldReply> held_;  // of the current document's latest message
  // The current document's answers not sent yet: the JSON array's text without its closing bracket.
  std::string ready_;
  size_t ready_count_ = 0;
  bool dispatching_ = false;  // handing a message's calls to the handler
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  SignalConnection message_connection_;
  SignalConnection load_connection_;
};

// A call message as the isolated listener posts it: "call" or "calls", the document's token and location,
// each on a line of its own, then one call text or a JSON array of call texts (entries that are not
// strings are left out). Nothing for any other text.
struct ChannelMessage {
  std::string token;
  std::string caller_url;
  std::vector<std::string> calls;
};
std::optional<ChannelMessage> parse_channel_message(std::string_view text);

// Same origin (scheme, host, port) for hierarchical URLs; otherwise the same text without a fragment.
bool same_document_origin(const std::string& a, const std::string& b);

}  // namespace zvk::shell::gtk

#pragma once

// The page -> native command channel of one web view, built so that the native side, not the page, says
// who calls:
//  - The script-message handler lives in an isolated script world injected into the top frame only.
//    Neither the page's own scripts nor any sub-frame can see or call it.
//  - The page's transport (window.__ZVK_SHELL_TRANSPORT__, main world, top frame) hands each call message
//    to that world as a synchronous DOM event on the top window. Only scripts that can reach the top
//    document's own objects can dispatch it: the top page itself (and same-origin frames, which can run
//    script in the top page anyway); a cross-origin frame cannot. (A window.postMessage road with a
//    source check would be equally strict but costs a task per call each way.)
//  - Calls made before the isolated listener exists (at document start, the main world's scripts run
//    first) wait in the transport until the listener says it listens.
//  - The isolated listener attaches its own document's location, which the page cannot forge.
//  - Each committed document gets a fresh token, pushed into the isolated world at load commit; calls
//    carry it, and a call whose token is not the current document's (a document that has been replaced)
//    is dropped here, as is a call whose location is not of the view's current origin.
// The shell core then checks the caller URL and the window label against its grants. The answer goes back
// as the reply of the script message and reaches the page API through a DOM event of the isolated world.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/gtk/gobject_ptr.h"

namespace zvk::shell::gtk {

// The pending answer to one call, on the main thread. Answering (or dropping) it settles the isolated
// world's promise; a dropped answer settles nothing in the page.
class ChannelReply {
 public:
  ChannelReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ChannelReply(ChannelReply&& other) noexcept;
  ChannelReply& operator=(ChannelReply&& other) noexcept;
  ChannelReply(const ChannelReply&) = delete;
  ChannelReply& operator=(const ChannelReply&) = delete;
  ~ChannelReply();

  // Settles window.__ZVK_SHELL__'s promise `call_id`: with the success JSON text, or with the failure
  // JSON value (both as the page API's settle function takes them).
  void answer(const std::string& call_id, bool ok, const std::string& json_text);
  void drop();
  // The raw text as the isolated world's answer (the document token).
  void send_text(const std::string& text);

 private:
  void send(const std::string& text);
  WebKitScriptMessageReply* reply_ = nullptr;
  GObjectPtr<JSCContext> context_;
};

struct ChannelCall {
  std::string caller_url;  // the calling document's own location
  std::string message;     // the page API's transport message (JSON text)
  std::string token;       // the document's token
};

class InvokeChannel {
 public:
  using Handler = std::function<void(ChannelCall, ChannelReply)>;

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

  // Test support: runs `script` in the channel's isolated world of the top document (main thread).
  void evaluate_in_channel_world(const std::string& script);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void handle_message(JSCValue* message, ChannelReply reply);
  void document_committed();

  WebKitWebView* view_;
  GObjectPtr<WebKitUserContentManager> content_;
  Handler handler_;
  std::string token_;
  SignalConnection message_connection_;
  SignalConnection load_connection_;
};

// Same origin (scheme, host, port) for hierarchical URLs; otherwise the same text without a fragment.
bool same_document_origin(const std::string& a, const std::string& b);

}  // namespace zvk::shell::gtk

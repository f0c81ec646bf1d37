#pragma once

// The page -> native command channel of one web view, built so that the native side, not the page, says
// who calls:
//  - The script-message handler lives in an isolated script world injected into the top frame only.
//    Neither the page's own scripts nor any sub-frame can see or call it.
//  - The page's transport (window.__ZVK_SHELL_TRANSPORT__, main world, top frame) hands each call message
//    to that world with window.postMessage; the isolated listener takes only messages whose source is its
//    own window (a frame posting to the top window has another source) and attaches its own document's
//    location, which the page cannot forge.
//  - Each committed document gets a fresh token, pushed into the isolated world at load commit; calls
//    carry it, and a call whose token is not the current document's (a document that has been replaced)
//    is dropped here, as is a call whose location is not of the view's current origin.
// The shell core then checks the caller URL and the window label against its grants.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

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

  // Test support: runs `script` in the channel's isolated world of the top document (main thread).
  void evaluate_in_channel_world(const std::string& script);

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void handle_message(JSCValue* message);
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

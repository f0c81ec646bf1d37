#include "shell/gtk/invoke_channel.h"

#include <cstdio>
#include <utility>

#include "shell/gtk/user_script.h"

namespace zvk::shell::gtk {
namespace {

// Main world, top frame: the transport the page API calls, and the settling of its promises. A reply
// event carries "<call id>\n<1 or 0>\n<value>": the success JSON text, or the failure JSON value.
// WebKit runs the document-start scripts of the main world before those of other worlds, so the
// isolated listener may not exist yet when the page's first calls are made: they wait here until it
// says it listens (it says so when it starts, and when asked by the probe).
const char* const kTransportScript = R"JS((() => {
  const dispatch = window.dispatchEvent.bind(window);
  const Custom = CustomEvent;
  const parse = JSON.parse;
  let listening = false;
  let queued = [];
  const send = (message) => { dispatch(new Custom('zvk-shell-channel-call', {detail: message})); };
  window.addEventListener('zvk-shell-channel-listening', () => {
    if (listening) return;
    listening = true;
    const waiting = queued;
    queued = [];
    waiting.forEach(send);
  }, true);
  window.addEventListener('zvk-shell-channel-reply', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const a = text.indexOf('\n');
    const b = text.indexOf('\n', a + 1);
    if (a < 0 || b < 0) return;
    const shell = window.__ZVK_SHELL__;
    if (!shell || typeof shell.__settle !== 'function') return;
    const ok = text.slice(a + 1, b) === '1';
    let value = text.slice(b + 1);
    if (!ok) { try { value = parse(value); } catch (error) {} }
    shell.__settle(text.slice(0, a), ok, value);
  }, true);
  Object.defineProperty(window, '__ZVK_SHELL_TRANSPORT__', {
    value: (message) => { if (listening) send(String(message)); else queued.push(String(message)); },
    writable: false, configurable: false, enumerable: false
  });
  dispatch(new Custom('zvk-shell-channel-probe'));
})();)JS";

// Isolated world, top frame only.
const char* const kIsolatedScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.zvkShellChannel;
  const dispatch = window.dispatchEvent.bind(window);
  let token = null;
  let waiting = [];
  const settle = (reply) => {
    if (typeof reply === 'string' && reply) dispatch(new CustomEvent('zvk-shell-channel-reply', {detail: reply}));
  };
  const send = (message) => channel.postMessage({token, url: location.href, message}).then(settle, () => {});
  const takeToken = (value) => {
    token = value;
    const queued = waiting;
    waiting = [];
    queued.forEach(send);
  };
  globalThis.__zvkShellDocumentToken = takeToken;
  // The token is also asked for: the push at commit can reach the document before this world exists.
  channel.postMessage({hello: true}).then((value) => {
    if (token === null && typeof value === 'string' && value) takeToken(value);
  }, () => {});
  window.addEventListener('zvk-shell-channel-call', (event) => {
    const message = event.detail;
    if (typeof message !== 'string') return;
    if (token === null) waiting.push(message); else send(message);
  }, true);
  const listening = () => { dispatch(new CustomEvent('zvk-shell-channel-listening')); };
  window.addEventListener('zvk-shell-channel-probe', listening, true);
  listening();
})();)JS";

std::string random_token() {
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", g_random_int());
    token += part;
  }
  return token;
}

bool string_member(JSCValue* object, const char* name, std::string& out) {
  GObjectPtr<JSCValue> member = adopt(jsc_value_object_get_property(object, name));
  if (!member || !jsc_value_is_string(member.get())) return false;
  GCharPtr text(jsc_value_to_string(member.get()));
  out = text ? text.get() : "";
  return true;
}

}  // namespace

bool same_document_origin(const std::string& a, const std::string& b) {
  auto without_fragment = [](const std::string& url) { return url.substr(0, url.find('#')); };
  GUri* ua = g_uri_parse(a.c_str(), G_URI_FLAGS_NONE, nullptr);
  GUri* ub = g_uri_parse(b.c_str(), G_URI_FLAGS_NONE, nullptr);
  bool same;
  if (ua && ub && g_uri_get_host(ua) && g_uri_get_host(ub)) {
    same = g_ascii_strcasecmp(g_uri_get_scheme(ua), g_uri_get_scheme(ub)) == 0 &&
           g_ascii_strcasecmp(g_uri_get_host(ua), g_uri_get_host(ub)) == 0 &&
           g_uri_get_port(ua) == g_uri_get_port(ub);
  } else {
    same = without_fragment(a) == without_fragment(b);
  }
  if (ua) g_uri_unref(ua);
  if (ub) g_uri_unref(ub);
  return same;
}

ChannelReply::ChannelReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}

ChannelReply::ChannelReply(ChannelReply&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)), context_(std::move(other.context_)) {}

ChannelReply& ChannelReply::operator=(ChannelReply&& other) noexcept {
  if (this != &other) {
    drop();
    reply_ = std::exchange(other.reply_, nullptr);
    context_ = std::move(other.context_);
  }
  return *this;
}

ChannelReply::~ChannelReply() {
  drop();
}

void ChannelReply::answer(const std::string& call_id, bool ok, const std::string& json_text) {
  std::string text;
  text.reserve(call_id.size() + json_text.size() + 3);
  text.append(call_id).append(ok ? "\n1\n" : "\n0\n").append(json_text);
  send(text);
}

void ChannelReply::drop() {
  send(std::string());
}

void ChannelReply::send_text(const std::string& text) {
  send(text);
}

void ChannelReply::send(const std::string& text) {
  if (!reply_) return;
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GObjectPtr<JSCValue> value = adopt(jsc_value_new_string_from_bytes(context_.get(), bytes));
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply_, value.get());
  webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
}

InvokeChannel::InvokeChannel(WebKitWebView* view, Handler handler)
    : view_(view),
      content_(retain(webkit_web_view_get_user_content_manager(view))),
      handler_(std::move(handler)) {
  add_top_frame_script(content_.get(), kTransportScript);
  add_top_frame_script(content_.get(), kIsolatedScript, kWorldName);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kHandlerName,
                                                                         kWorldName);
  std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  message_connection_ = connect_signal(content_.get(), signal.c_str(), &InvokeChannel::on_message, this);
  load_connection_ = connect_signal(view_, "load-changed", &InvokeChannel::on_load_changed, this);
}

InvokeChannel::~InvokeChannel() {
  message_connection_.disconnect();
  load_connection_.disconnect();
  webkit_user_content_manager_unregister_script_message_handler_in_world(content_.get(), kHandlerName,
                                                                         kWorldName);
}

void InvokeChannel::evaluate_in_channel_world(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), kWorldName,
                                      nullptr, nullptr, nullptr, nullptr);
}

gboolean InvokeChannel::on_message(WebKitUserContentManager*, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<InvokeChannel*>(self)->handle_message(message,
                                                    ChannelReply(reply, jsc_value_get_context(message)));
  return TRUE;
}

void InvokeChannel::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<InvokeChannel*>(self)->document_committed();
}

void InvokeChannel::document_committed() {
  token_ = random_token();
  evaluate_in_channel_world("__zvkShellDocumentToken('" + token_ + "')");
}

void InvokeChannel::handle_message(JSCValue* message, ChannelReply reply) {
  ChannelCall call;
  // A new document's isolated world asks for its token. The question is sent after the document's commit,
  // on the same connection, so the token now current is that document's own.
  if (jsc_value_is_object(message) && jsc_value_object_has_property(message, "hello")) {
    reply.send_text(token_);
    return;
  }
  if (!jsc_value_is_object(message) || !string_member(message, "token", call.token) ||
      !string_member(message, "url", call.caller_url) || !string_member(message, "message", call.message)) {
    return;  // only our own isolated script posts here; anything else is not a call
  }
  const char* view_uri = webkit_web_view_get_uri(view_);
  // A document that has been replaced: its token is an old one, or its location is not of the origin
  // the view now shows. The call is dropped; the page that made it is gone.
  if (call.token != token_ || !view_uri || !same_document_origin(call.caller_url, view_uri)) return;
  handler_(std::move(call), std::move(reply));
}

}  // namespace zvk::shell::gtk

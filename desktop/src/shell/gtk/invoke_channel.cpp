#include "shell/gtk/invoke_channel.h"

#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/gtk/user_script.h"

namespace zvk::shell::gtk {
namespace {

// Main world, top frame: the transport the page API calls, and the settling of its promises. The calls
// of one turn of the page's script go to the isolated world together, as an array, when the turn's
// microtasks run. A reply event carries "<count>\n<JSON array>": three entries per answer, the call id,
// true or false, and the success JSON text or the failure JSON value's text.
// WebKit runs the document-start scripts of the main world before those of other worlds, so the
// isolated listener may not exist yet when the page's first calls are made: they wait here until it
// says it listens (it says so when it starts, and when asked by the probe).
const char* const kTransportScript = R"JS((() => {
  const dispatch = window.dispatchEvent.bind(window);
  const Custom = CustomEvent;
  const parse = JSON.parse;
  const isArray = Array.isArray;
  const later = queueMicrotask;
  let listening = false;
  let queued = [];
  let flushing = false;
  const flush = () => {
    flushing = false;
    if (!listening || queued.length === 0) return;
    const calls = queued;
    queued = [];
    // One call goes as its text: an array is copied into the other world, a string is not.
    dispatch(new Custom('zvk-shell-channel-call', {detail: calls.length === 1 ? calls[0] : calls}));
  };
  window.addEventListener('zvk-shell-channel-listening', () => {
    if (listening) return;
    listening = true;
    flush();
  }, true);
  window.addEventListener('zvk-shell-channel-reply', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    let answers;
    try { answers = parse(text.slice(text.indexOf('\n') + 1)); } catch (error) { return; }
    if (!isArray(answers)) return;
    const shell = window.__ZVK_SHELL__;
    if (!shell || typeof shell.__settle !== 'function') return;
    for (let i = 0; i + 2 < answers.length; i += 3) {
      const id = answers[i];
      const ok = answers[i + 1] === true;
      let value = answers[i + 2];
      if (typeof id !== 'string' || typeof value !== 'string') continue;
      if (!ok) { try { value = parse(value); } catch (error) {} }
      try { shell.__settle(id, ok, value); } catch (error) {}
    }
  }, true);
  Object.defineProperty(window, '__ZVK_SHELL_TRANSPORT__', {
    value: (message) => {
      queued[queued.length] = String(message);
      if (listening && !flushing) {
        flushing = true;
        later(flush);
      }
    },
    writable: false, configurable: false, enumerable: false
  });
  dispatch(new Custom('zvk-shell-channel-probe'));
})();)JS";

// Isolated world, top frame only. Answers come back only in the replies of posted messages, so while
// calls wait for answers one posted message stays unanswered on the native side: when a reply has used
// up the last one, an empty batch is posted to take its place.
const char* const kIsolatedScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.zvkShellChannel;
  const dispatch = window.dispatchEvent.bind(window);
  let token = null;
  let waiting = [];
  let outstanding = 0;  // posted messages not replied to yet
  let unanswered = 0;   // calls posted and not answered yet
  // One message text: "call" or "calls", the token and the location, each on its own line, then the call
  // text or the JSON array of call texts. Neither a token nor a serialized URL holds a line break.
  const post = (calls) => {
    outstanding += 1;
    unanswered += calls.length;
    const head = token + '\n' + location.href + '\n';
    const message = calls.length === 1 ? 'call\n' + head + calls[0] : 'calls\n' + head + JSON.stringify(calls);
    channel.postMessage(message).then(received, () => { outstanding -= 1; });
  };
  const received = (answers) => {
    outstanding -= 1;
    if (typeof answers !== 'string' || answers === '') return;
    unanswered -= parseInt(answers, 10) || 0;
    dispatch(new CustomEvent('zvk-shell-channel-reply', {detail: answers}));
    if (unanswered > 0 && outstanding === 0) post([]);
  };
  const takeToken = (value) => {
    token = value;
    const queued = waiting;
    waiting = [];
    if (queued.length) post(queued);
  };
  globalThis.__zvkShellDocumentToken = takeToken;
  // The token is also asked for: the push at commit can reach the document before this world exists.
  channel.postMessage('hello').then((value) => {
    if (token === null && typeof value === 'string' && value) takeToken(value);
  }, () => {});
  window.addEventListener('zvk-shell-channel-call', (event) => {
    const detail = event.detail;
    if (typeof detail === 'string') {
      if (token === null) waiting.push(detail); else post([detail]);
      return;
    }
    if (!Array.isArray(detail)) return;
    const calls = [];
    for (let i = 0; i < detail.length; i++) {
      if (typeof detail[i] === 'string') calls.push(detail[i]);
    }
    if (calls.length === 0) return;
    if (token === null) waiting.push(...calls); else post(calls);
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

// A JS string of exactly these bytes (UTF-8; a NUL stays in the text).
JSCValue* text_value(JSCContext* context, const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

// A JSON string literal of `text` (bytes that are not UTF-8 become U+FFFD).
std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The next line of `rest`, which then starts after it; nothing when no line break is left.
std::optional<std::string_view> take_line(std::string_view& rest) {
  size_t end = rest.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return line;
}

}  // namespace

std::optional<ChannelMessage> parse_channel_message(std::string_view text) {
  auto kind = take_line(text);
  auto token = take_line(text);
  auto url = take_line(text);
  if (!kind || !token || !url) return std::nullopt;
  ChannelMessage message{std::string(*token), std::string(*url), {}};
  if (*kind == "call") {
    message.calls.emplace_back(text);
    return message;
  }
  if (*kind != "calls") return std::nullopt;
  nlohmann::json calls = nlohmann::json::parse(text, nullptr, false);
  if (!calls.is_array()) return std::nullopt;
  for (auto& call : calls) {
    if (call.is_string()) message.calls.push_back(std::move(call.get_ref<std::string&>()));
  }
  return message;
}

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

InvokeChannel::HeldReply::HeldReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}

InvokeChannel::HeldReply::HeldReply(HeldReply&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)), context_(std::move(other.context_)) {}

InvokeChannel::HeldReply& InvokeChannel::HeldReply::operator=(HeldReply&& other) noexcept {
  if (this != &other) {
    send_text(std::string());
    reply_ = std::exchange(other.reply_, nullptr);
    context_ = std::move(other.context_);
  }
  return *this;
}

InvokeChannel::HeldReply::~HeldReply() {
  send_text(std::string());
}

void InvokeChannel::HeldReply::send_text(const std::string& text) {
  if (!reply_) return;
  GObjectPtr<JSCValue> value = adopt(text_value(context_.get(), text));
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
                                                    HeldReply(reply, jsc_value_get_context(message)));
  return TRUE;
}

void InvokeChannel::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<InvokeChannel*>(self)->document_committed();
}

void InvokeChannel::document_committed() {
  // The old document's waiting message and answers go: it can no longer be answered.
  held_.reset();
  ready_.clear();
  ready_count_ = 0;
  token_ = random_token();
  evaluate_in_channel_world("__zvkShellDocumentToken('" + token_ + "')");
}

void InvokeChannel::handle_message(JSCValue* message, HeldReply reply) {
  if (!jsc_value_is_string(message)) return;  // only our own isolated script posts here
  GBytes* bytes = jsc_value_to_string_as_bytes(message);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  // A new document's isolated world asks for its token. The question is sent after the document's commit,
  // on the same connection, so the token now current is that document's own.
  if (text == "hello") {
    reply.send_text(token_);
    return;
  }
  auto parsed = parse_channel_message(text);
  if (!parsed) return;
  auto& [token, caller_url, calls] = *parsed;
  const char* view_uri = webkit_web_view_get_uri(view_);
  // A document that has been replaced: its token is an old one, or its location is not of the origin
  // the view now shows. The calls are dropped; the page that made them is gone.
  if (token != token_ || !view_uri || !same_document_origin(caller_url, view_uri)) return;

  // The latest message waits for the answers; an older one still waiting is let go (it carries none).
  held_ = std::move(reply);
  // A handler may end the window, and this channel with it.
  std::weak_ptr<bool> alive = alive_;
  // Answers given while the batch is handed over wait for its end, so that they go in one reply.
  dispatching_ = true;
  for (auto& call : calls) {
    handler_(ChannelCall{caller_url, std::move(call), token});
    if (alive.expired()) return;
  }
  dispatching_ = false;
  send_answers();
}

void InvokeChannel::answer(const std::string& token, const std::string& call_id, bool ok,
                           const std::string& json_text) {
  if (token != token_) return;
  ready_.append(ready_count_ == 0 ? "[" : ",")
      .append(json_string(call_id))
      .append(ok ? ",true," : ",false,")
      .append(json_string(json_text));
  ++ready_count_;
  if (held_ && !dispatching_) send_answers();
}

void InvokeChannel::send_answers() {
  if (!held_ || ready_count_ == 0) return;
  std::string text = std::to_string(ready_count_) + "\n" + ready_ + "]";
  ready_.clear();
  ready_count_ = 0;
  HeldReply reply = std::move(*held_);
  held_.reset();
  reply.send_text(text);
}

}  // namespace zvk::shell::gtk

// The shell's module in every web process of the client (WebKit loads it from the web-extensions folder
// the client names). It gives the top frame of each page the page API's transport and carries its calls
// to the client over the page's own connection, and the answers back:
//  - The transport is made in the page's own script world when the top frame gets a new global object,
//    before any user script or page script runs. Sub-frames get none.
//  - The page never sees the native post function: the transport holds it in a closure.
//  - Each call carries the calling document's own location, read here from that document's global object
//    (window.location and its href cannot be redefined by a page), its security origin, read natively
//    (see document_origin.h), and its document identity: the page id, this process's nonce and a count,
//    so that no two documents of the client's life share one.
//  - The connection is made once the client has answered the page's ticket request (a WebKit message to
//    the page's own view, so the ticket binds the connection to this page); what the page sends before
//    then waits here.
//  - A call from a document that is no longer the top frame's current one is dropped here, and an answer
//    for such a document is dropped too: a replaced document never reaches the client, nor its answers
//    a newer document.
//  - Every call of the current document is answered: the calls of a turn go in as many messages as the
//    frame limit needs, a call too long for any frame is refused here, and when the connection ends the
//    calls that wait for answers fail and the page connects again (with a fresh ticket).

#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/page_channel_socket.h"
#include "shell/gtk/page_channel_wire.h"
#include "shell/gtk/web_process/document_origin.h"
#include "shell/gtk/web_process/navigation_guard.h"
#include "support/console.h"
#include "support/startup_trace.h"

namespace zvk::shell::gtk {
namespace {

// Main world, top frame. Called with the native post(texts, ids) and shown(settle, fail) functions;
// returns [settle, fail]: settle takes the client's answers, fail(sentence) fails every call still
// waiting for one. The calls of one turn of the page's script go together, when the turn's microtasks
// run; post gives back nothing, or the sentence and the indexes of the calls it could not send.
const char* const kTransportScript = R"JS((post, shown) => {
  const later = queueMicrotask;
  const parse = JSON.parse;
  const isArray = Array.isArray;
  const table = Object.create;
  let queued = [];
  let queuedIds = [];
  let flushing = false;
  // The ids of the calls sent and not answered yet.
  const waiting = table(null);
  const settleOne = (id, ok, value) => {
    delete waiting[id];
    const shell = window.__ZVK_SHELL__;
    if (!shell || typeof shell.__settle !== 'function') return;
    try { shell.__settle(id, ok, value); } catch (error) {}
  };
  const flush = () => {
    flushing = false;
    const calls = queued;
    const ids = queuedIds;
    queued = [];
    queuedIds = [];
    if (calls.length === 0) return;
    const refused = post(calls, ids);
    if (!isArray(refused)) return;
    for (let i = 1; i < refused.length; i++) settleOne(ids[refused[i]], false, refused[0]);
  };
  Object.defineProperty(window, '__ZVK_SHELL_TRANSPORT__', {
    value: (message, id) => {
      const text = String(message);
      const key = id === undefined ? '' : String(id);
      queued[queued.length] = text;
      queuedIds[queuedIds.length] = key;
      if (key !== '') waiting[key] = true;
      if (!flushing) {
        flushing = true;
        later(flush);
      }
    },
    writable: false, configurable: false, enumerable: false
  });
  const settle = (text) => {
    let answers;
    try { answers = parse(text); } catch (error) { return; }
    if (!isArray(answers)) return;
    for (let i = 0; i + 2 < answers.length; i += 3) {
      const id = answers[i];
      const ok = answers[i + 1] === true;
      let value = answers[i + 2];
      if (typeof id !== 'string' || typeof value !== 'string') continue;
      if (!ok) { try { value = parse(value); } catch (error) {} }
      settleOne(id, ok, value);
    }
  };
  const fail = (sentence) => {
    for (const id in waiting) settleOne(id, false, sentence);
  };
  // A document shown again from the back-forward cache is the current one again.
  window.addEventListener('pageshow', (event) => { if (event.persisted) shown(settle, fail); }, true);
  return [settle, fail];
})JS";

// What the page's calls get when they cannot be delivered.
constexpr const char* kCallTooLargeText =
    "The page call is too large for the page channel, which carries at most 64 MiB at once";
constexpr const char* kConnectionLostText =
    "The page's connection to the desktop client ended before the call was answered";

// Calls waiting for the connection, at most this many bytes; more are failed at once.
constexpr std::size_t kMaxUnsentBytes = 2 * kMaxChannelFrame;
// A connection that ends sooner than this after it was made counts as a failed attempt; after this many
// failed attempts in a row the page stops trying, and its calls fail.
constexpr gint64 kShortConnectionMicros = G_USEC_PER_SEC;
constexpr int kMaxFailedConnections = 5;
constexpr guint kReconnectDelayMs = 1000;

// The top frame's current document. Only it is held here: an older one, kept by the back-forward cache,
// hands its settle function in again when it is shown again.
struct Document {
  std::string number;
  GObjectPtr<JSCContext> context;  // its global object's context
  GObjectPtr<JSCValue> settle;
  GObjectPtr<JSCValue> fail;
};

struct Page {
  WebKitWebPage* page = nullptr;     // owns this
  WebKitFrame* top_frame = nullptr;  // weak: as window-object-cleared last named it
  std::unique_ptr<ChannelSocket> socket;
  std::unique_ptr<ChannelSocket> ended;  // a connection that just ended, destroyed from the main loop
  std::vector<std::string> unsent;       // before the connection
  std::size_t unsent_bytes = 0;
  Document current;
  std::uint64_t next_document = 1;
  gint64 connected_at = 0;  // monotonic microseconds
  int failed_connections = 0;
  bool gave_up = false;
  SourceId reconnect;

  // Whether document `number` is the one the top frame shows now.
  bool is_current(const std::string& number) const {
    if (number != current.number || !current.context) return false;
    return shown_context().get() == current.context.get();
  }
  // The context of the document the top frame shows now.
  GObjectPtr<JSCContext> shown_context() const {
    return top_frame ? adopt(webkit_frame_get_js_context(top_frame)) : nullptr;
  }
  void set_top_frame(WebKitFrame* frame) {
    if (frame == top_frame) return;
    if (top_frame) g_object_remove_weak_pointer(G_OBJECT(top_frame), reinterpret_cast<gpointer*>(&top_frame));
    top_frame = frame;
    g_object_add_weak_pointer(G_OBJECT(top_frame), reinterpret_cast<gpointer*>(&top_frame));
  }
  ~Page() {
    if (top_frame) g_object_remove_weak_pointer(G_OBJECT(top_frame), reinterpret_cast<gpointer*>(&top_frame));
  }
  void send(std::string text) {
    if (socket) {
      socket->send(text);
    } else {
      unsent_bytes += text.size();
      unsent.push_back(std::move(text));
    }
  }
  // Whether `bytes` more can go now or wait for the connection.
  bool has_room(std::size_t bytes) const {
    return !gave_up && (socket || unsent_bytes + bytes <= kMaxUnsentBytes);
  }
  void drop_unsent() {
    unsent.clear();
    unsent_bytes = 0;
  }
  // Fails every call of the shown document that waits for an answer.
  void fail_waiting() {
    if (!current.fail || shown_context().get() != current.context.get()) return;
    GObjectPtr<JSCValue> fail = retain(current.fail.get());  // failing may replace the document
    GObjectPtr<JSCValue> result =
        adopt(jsc_value_function_call(fail.get(), G_TYPE_STRING, kConnectionLostText, G_TYPE_NONE));
  }
};

struct Caller {
  std::weak_ptr<Page> page;
  std::string document;
};

std::string channel_socket_path;
std::string channel_secret;
std::string process_nonce;

std::shared_ptr<Page> page_of(WebKitWebPage* web_page) {
  auto* slot = static_cast<std::shared_ptr<Page>*>(g_object_get_data(G_OBJECT(web_page), "zvk-page-channel"));
  return slot ? *slot : nullptr;
}

std::string text_of(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return {};
  GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data ? data : "", size);
}

// The document's own location: window.location.href of its global object.
std::string location_of(JSCContext* context) {
  GObjectPtr<JSCValue> global = adopt(jsc_context_get_global_object(context));
  GObjectPtr<JSCValue> location = adopt(jsc_value_object_get_property(global.get(), "location"));
  if (!location || !jsc_value_is_object(location.get())) return {};
  GObjectPtr<JSCValue> href = adopt(jsc_value_object_get_property(location.get(), "href"));
  return text_of(href.get());
}

// The texts of the transport's own array of calls.
std::vector<std::string> texts_of(JSCValue* calls) {
  std::vector<std::string> texts;
  if (!calls || !jsc_value_is_array(calls)) return texts;
  GObjectPtr<JSCValue> length = adopt(jsc_value_object_get_property(calls, "length"));
  std::int32_t count = length ? jsc_value_to_int32(length.get()) : 0;
  for (std::int32_t i = 0; i < count; ++i) {
    GObjectPtr<JSCValue> text = adopt(jsc_value_object_get_property_at_index(calls, static_cast<guint>(i)));
    texts.push_back(text_of(text.get()));
  }
  return texts;
}

// The refusal post gives back to the transport: the sentence, then the indexes of the calls.
JSCValue* refusal(JSCContext* context, const char* sentence, const std::vector<std::size_t>& indexes) {
  JSCValue* refused = jsc_value_new_array(context, G_TYPE_NONE);
  GObjectPtr<JSCValue> text = adopt(jsc_value_new_string(context, sentence));
  jsc_value_object_set_property_at_index(refused, 0, text.get());
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    GObjectPtr<JSCValue> index = adopt(jsc_value_new_number(context, static_cast<double>(indexes[i])));
    jsc_value_object_set_property_at_index(refused, static_cast<guint>(i + 1), index.get());
  }
  return refused;
}

JSCValue* post_calls(JSCValue* calls, JSCValue*, gpointer data) {
  auto* caller = static_cast<Caller*>(data);
  JSCContext* context = jsc_value_get_context(calls);
  auto page = caller->page.lock();
  if (!page) return jsc_value_new_null(context);
  if (!page->is_current(caller->document)) return jsc_value_new_null(context);
  std::string url = location_of(page->current.context.get());
  if (url.empty()) return jsc_value_new_null(context);
  std::vector<std::string> texts = texts_of(calls);
  if (texts.empty()) return jsc_value_new_null(context);
  if (startup_trace_enabled()) {
    const std::string& first = texts.front();
    const auto command = first.find("\"command\":\"");
    startup_mark("web process: calls sent", command == std::string::npos
                                                ? std::string_view(url)
                                                : std::string_view(first).substr(command + 11, 30));
  }
  std::vector<std::size_t> too_large;
  std::vector<std::string> messages =
      calls_messages(caller->document, url, top_document_origin(page->page), texts, too_large);
  std::size_t bytes = 0;
  for (const auto& message : messages)
    bytes += message.size();
  if (!page->has_room(bytes)) {
    std::vector<std::size_t> all(texts.size());
    for (std::size_t i = 0; i < all.size(); ++i)
      all[i] = i;
    return refusal(context, kConnectionLostText, all);
  }
  for (auto& message : messages)
    page->send(std::move(message));
  if (!too_large.empty()) return refusal(context, kCallTooLargeText, too_large);
  return jsc_value_new_null(context);
}

void document_shown(JSCValue* settle, JSCValue* fail, gpointer data) {
  auto* caller = static_cast<Caller*>(data);
  auto page = caller->page.lock();
  if (!page || !jsc_value_is_function(settle) || !jsc_value_is_function(fail)) return;
  JSCContext* context = jsc_value_get_context(settle);
  if (page->shown_context().get() != context) return;  // not the top frame's document (any more)
  page->current = Document{caller->document, retain(context), retain(settle), retain(fail)};
  page->send(document_message(caller->document));
}

void delete_caller(gpointer data) {
  delete static_cast<Caller*>(data);
}

void deliver_answers(Page& page, const ChannelMessage& message) {
  if (!page.is_current(message.document)) return;
  startup_mark("web process: answers settled");
  GObjectPtr<JSCValue> settle = retain(page.current.settle.get());  // settling may replace the document
  GObjectPtr<JSCValue> result =
      adopt(jsc_value_function_call(settle.get(), G_TYPE_STRING, message.answers.c_str(), G_TYPE_NONE));
}

// What the client asks to run in the page: in the main world of the document the top frame shows now.
// Its exceptions are the page's own business, as with WebKit's evaluation.
void evaluate_in_top_frame(Page& page, const std::string& script) {
  GObjectPtr<JSCContext> context = page.shown_context();
  if (!context) return;  // no document yet
  GObjectPtr<JSCValue> result =
      adopt(jsc_context_evaluate(context.get(), script.data(), static_cast<gssize>(script.size())));
  jsc_context_clear_exception(context.get());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* web_page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  auto page = page_of(web_page);
  if (!page) return;
  if (startup_trace_enabled()) {
    const char* uri = webkit_frame_get_uri(frame);
    startup_mark("web process: page global", uri ? uri : "");
  }
  page->set_top_frame(frame);
  Document document;
  document.number = std::to_string(webkit_web_page_get_id(web_page)) + "-" + process_nonce + "-" +
                    std::to_string(page->next_document++);
  document.context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  JSCContext* context = document.context.get();
  GObjectPtr<JSCValue> post = adopt(
      jsc_value_new_function(context, nullptr, G_CALLBACK(post_calls), new Caller{page, document.number},
                             delete_caller, JSC_TYPE_VALUE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  GObjectPtr<JSCValue> shown = adopt(jsc_value_new_function(context, nullptr, G_CALLBACK(document_shown),
                                                            new Caller{page, document.number}, delete_caller,
                                                            G_TYPE_NONE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  GObjectPtr<JSCValue> make = adopt(jsc_context_evaluate(context, kTransportScript, -1));
  if (!make || !jsc_value_is_function(make.get())) return;
  GObjectPtr<JSCValue> made = adopt(jsc_value_function_call(make.get(), JSC_TYPE_VALUE, post.get(),
                                                            JSC_TYPE_VALUE, shown.get(), G_TYPE_NONE));
  if (!made || !jsc_value_is_array(made.get())) return;
  document.settle = adopt(jsc_value_object_get_property_at_index(made.get(), 0));
  document.fail = adopt(jsc_value_object_get_property_at_index(made.get(), 1));
  if (!document.settle || !jsc_value_is_function(document.settle.get()) || !document.fail ||
      !jsc_value_is_function(document.fail.get()))
    return;
  page->send(document_message(document.number));
  page->current = std::move(document);
}

void delete_page(gpointer data) {
  delete static_cast<std::shared_ptr<Page>*>(data);
}

void ask_for_ticket(Page& page);

// The connection could not be made, or ended: the calls waiting for answers fail, and the page tries
// again (after a pause when the last try failed soon) until it has failed too often in a row.
void connection_lost(Page& page) {
  page.drop_unsent();
  page.fail_waiting();
  if (page.socket) {
    const bool short_lived = g_get_monotonic_time() - page.connected_at < kShortConnectionMicros;
    if (!short_lived) page.failed_connections = 0;
    page.ended = std::move(page.socket);  // its own callback runs: it goes from the main loop
  }
  if (++page.failed_connections > kMaxFailedConnections) {
    if (!page.gave_up) write_stderr_line("zvk page channel: the client cannot be reached; giving up");
    page.gave_up = true;
    return;
  }
  if (page.reconnect) return;
  struct Retry {
    std::weak_ptr<Page> page;
  };
  const guint delay = page.failed_connections > 1 ? kReconnectDelayMs : 0;
  page.reconnect = SourceId(g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay,
      [](gpointer data) {
        if (auto page = static_cast<Retry*>(data)->page.lock()) {
          page->reconnect.release();
          page->ended.reset();
          ask_for_ticket(*page);
        }
        return G_SOURCE_REMOVE;
      },
      new Retry{page_of(page.page)}, [](gpointer data) { delete static_cast<Retry*>(data); }));
}

void connect_page(Page& page, const std::string& ticket) {
  GObjectPtr<GSocket> socket =
      adopt(g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr));
  GObjectPtr<GSocketAddress> address = adopt(g_unix_socket_address_new(channel_socket_path.c_str()));
  GError* raw = nullptr;
  if (!socket || !g_socket_connect(socket.get(), address.get(), nullptr, &raw)) {
    GErrorPtr error(raw);
    write_stderr_line("zvk page channel: cannot reach the client: " + error_text(error.get()));
    connection_lost(page);
    return;
  }
  WebKitWebPage* web_page = page.page;
  page.socket = std::make_unique<ChannelSocket>(
      std::move(socket),
      [web_page](std::string text) {
        auto page = page_of(web_page);
        auto message = parse_channel_message(text);
        if (!page || !message) return;
        if (message->kind == ChannelMessageKind::Answers) deliver_answers(*page, *message);
        if (message->kind == ChannelMessageKind::Evaluate) evaluate_in_top_frame(*page, message->script);
      },
      [web_page]() {
        if (auto page = page_of(web_page)) connection_lost(*page);
      });
  page.connected_at = g_get_monotonic_time();
  page.socket->send(hello_message(channel_secret, webkit_web_page_get_id(web_page), ticket));
  // The client may not have heard of it: what waited for an earlier connection is gone.
  if (!page.current.number.empty()) page.socket->send(document_message(page.current.number));
  for (const auto& text : page.unsent)
    page.socket->send(text);
  page.drop_unsent();
}

void on_ticket(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::weak_ptr<Page>> weak(static_cast<std::weak_ptr<Page>*>(data));
  GError* raw = nullptr;
  GObjectPtr<WebKitUserMessage> reply =
      adopt(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &raw));
  GErrorPtr error(raw);
  auto page = weak->lock();
  if (!page) return;
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    write_stderr_line("zvk page channel: the client gave no ticket: " + error_text(error.get()));
    connection_lost(*page);
    return;
  }
  startup_mark("web process: ticket");
  connect_page(*page, g_variant_get_string(parameters, nullptr));
}

void ask_for_ticket(Page& page) {
  webkit_web_page_send_message_to_view(page.page, webkit_user_message_new(kChannelTicketMessage, nullptr),
                                       nullptr, &on_ticket, new std::weak_ptr<Page>(page_of(page.page)));
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* web_page, gpointer) {
  auto page = std::make_shared<Page>();
  page->page = web_page;
  g_object_set_data_full(G_OBJECT(web_page), "zvk-page-channel", new std::shared_ptr<Page>(page),
                         delete_page);
  startup_mark("web process: page created");
  guard_navigations(web_page);
  if (startup_trace_enabled()) {
    g_signal_connect(web_page, "document-loaded", G_CALLBACK(+[](WebKitWebPage* loaded, gpointer) {
                       const char* uri = webkit_web_page_get_uri(loaded);
                       startup_mark("web process: document loaded", uri ? uri : "");
                     }),
                     nullptr);
  }
  ask_for_ticket(*page);
}

}  // namespace
}  // namespace zvk::shell::gtk

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               GVariant* data) {
  using namespace zvk::shell::gtk;
  zvk::startup_mark("web process: module");
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE("(ss)"))) {
    zvk::write_stderr_line("zvk page channel: started without the client's address");
    return;
  }
  const char* path = nullptr;
  const char* secret = nullptr;
  g_variant_get(data, "(&s&s)", &path, &secret);
  channel_socket_path = path;
  channel_secret = secret;
  process_nonce = web_process_nonce();
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}

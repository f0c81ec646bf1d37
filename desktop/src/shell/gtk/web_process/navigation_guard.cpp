#include "shell/gtk/web_process/navigation_guard.h"

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/navigation_messages.h"

// The web process's half of the navigation gate (its view's half and the whole order of decisions are
// described in navigation_gate.h). Its one task: tell the top frame's document request from every other
// request, before it is sent, and drop it when the view's verdict refused it.
//
// WebKitGTK's "send-request" does not name the frame a request is for, so the top frame is recognised by
// what happens only for the top frame's own navigations, in this order (WebKitGTK 2.50.6):
//  1. the view's verdict for the URL arrives (the view sends one at every navigation action, just before
//     WebKit's answer to that action, on the same connection);
//  2. WebKit, having been allowed to go on, dispatches "beforeunload" to the document the navigating frame
//     shows (a sub-frame's navigation dispatches it to the sub-frame's document, never to the top's);
//  3. the top frame's provisional load starts: the page's "uri" becomes the URL it loads, and is notified
//     only when it changes (a load of the URL the page already names notifies nothing);
//  4. "send-request" comes for the document's request of that URL, without a redirected response.
// So "beforeunload" on the top document opens the top frame's navigation (with the page's URI of that
// moment, which step 3 replaces when it notifies), and the first request for that URL is its document
// request, which closes it; any other request is another frame's or a resource's. A new document of the
// top frame (window-object-cleared of the main frame) also closes it. Nothing is inferred from a URL that
// happens to equal the page's, which stays on a refused URL after its load was dropped.
// "beforeunload" is not dispatched to a document without a body; the view's response decision catches a
// navigation from such a document (see navigation_gate.h), after its request.

namespace zvk::shell::gtk {
namespace {

struct Verdict {
  std::string url;
  bool allowed = true;
  bool in_no_frame = false;
};

struct Guard {
  std::deque<Verdict> verdicts;  // newest last, at most kMaxNavigationVerdicts
  // The URL the top frame's navigation in progress loads, until its document request is seen.
  std::optional<std::string> top_navigation;

  void keep(Verdict verdict) {
    std::erase_if(verdicts, [&](const Verdict& v) { return v.url == verdict.url; });
    if (verdicts.size() >= kMaxNavigationVerdicts) verdicts.pop_front();
    verdicts.push_back(std::move(verdict));
  }
  // The verdict for `url`, forgotten once used; none lets the top frame go.
  Verdict take(const std::string& url) {
    for (auto it = verdicts.begin(); it != verdicts.end(); ++it) {
      if (it->url != url) continue;
      Verdict verdict = std::move(*it);
      verdicts.erase(it);
      return verdict;
    }
    return Verdict{url};
  }
};

constexpr const char* kGuardKey = "zvk-navigation-guard";

Guard* guard_of(WebKitWebPage* page) {
  return static_cast<Guard*>(g_object_get_data(G_OBJECT(page), kGuardKey));
}

void tell_view(WebKitWebPage* page, const char* url, bool dropped) {
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(kTopFrameRequestMessage, g_variant_new("(sb)", url, dropped ? TRUE : FALSE)),
      nullptr, nullptr, nullptr);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected,
                         gpointer) {
  Guard* guard = guard_of(page);
  const char* url = webkit_uri_request_get_uri(request);
  // A redirect's next request: the view decides the top frame's redirects itself (navigation_gate.h).
  if (!guard || !url || redirected) return FALSE;
  if (guard->top_navigation == url) {
    guard->top_navigation.reset();
    const bool dropped = !guard->take(url).allowed;
    tell_view(page, url, dropped);
    if (dropped) webkit_uri_request_set_uri(request, kRefusedRequestUrl);
    return FALSE;
  }
  // Another frame's document: shown unless no frame may show it.
  if (guard->take(url).in_no_frame) webkit_uri_request_set_uri(request, kRefusedRequestUrl);
  return FALSE;
}

void on_uri(WebKitWebPage* page, GParamSpec*, gpointer) {
  Guard* guard = guard_of(page);
  const char* url = webkit_web_page_get_uri(page);
  if (guard && guard->top_navigation && url) guard->top_navigation = url;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kNavigationVerdictMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  Guard* guard = guard_of(page);
  if (!guard || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sbb)"))) return TRUE;
  const char* url = nullptr;
  gboolean allowed = TRUE;
  gboolean in_no_frame = FALSE;
  g_variant_get(parameters, "(&sbb)", &url, &allowed, &in_no_frame);
  guard->keep(Verdict{url, allowed != FALSE, in_no_frame != FALSE});
  return TRUE;
}

// The page a top document's "beforeunload" listener reports to, for as long as the page lives.
struct Listener {
  GWeakRef page;
};

void top_document_leaving(gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  GObjectPtr<WebKitWebPage> page(static_cast<WebKitWebPage*>(g_weak_ref_get(&listener->page)));
  Guard* guard = page ? guard_of(page.get()) : nullptr;
  if (!guard) return;
  const char* url = webkit_web_page_get_uri(page.get());
  guard->top_navigation = url ? url : "";
}

void delete_listener(gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  g_weak_ref_clear(&listener->page);
  delete listener;
}

// A script world of the guard's own: the page's scripts can neither see nor remove its listener, which is
// the document's first (it is added before any script of the document runs).
WebKitScriptWorld* guard_world() {
  static GObjectPtr<WebKitScriptWorld> world =
      adopt(webkit_script_world_new_with_name("zvk-navigation-guard"));
  return world.get();
}

void on_guard_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  Guard* guard = guard_of(page);
  if (!guard || !webkit_frame_is_main_frame(frame)) return;
  guard->top_navigation.reset();  // a new document: the navigation that made it is over
  GObjectPtr<JSCContext> context = adopt(webkit_frame_get_js_context_for_script_world(frame, guard_world()));
  auto* listener = new Listener;
  g_weak_ref_init(&listener->page, page);
  GObjectPtr<JSCValue> leaving = adopt(jsc_value_new_function(
      context.get(), nullptr, G_CALLBACK(top_document_leaving), listener, delete_listener, G_TYPE_NONE, 0));
  GObjectPtr<JSCValue> add = adopt(jsc_context_evaluate(
      context.get(), "(leaving) => { addEventListener('beforeunload', () => leaving(), true); }", -1));
  if (add && jsc_value_is_function(add.get())) {
    GObjectPtr<JSCValue> done =
        adopt(jsc_value_function_call(add.get(), JSC_TYPE_VALUE, leaving.get(), G_TYPE_NONE));
  }
  jsc_context_clear_exception(context.get());
}

}  // namespace

void guard_navigations(WebKitWebPage* page) {
  static const bool watching_documents = [] {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_guard_window_object_cleared), nullptr);
    return true;
  }();
  (void)watching_documents;
  g_object_set_data_full(G_OBJECT(page), kGuardKey, new Guard,
                         [](gpointer guard) { delete static_cast<Guard*>(guard); });
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  g_signal_connect(page, "notify::uri", G_CALLBACK(on_uri), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace zvk::shell::gtk

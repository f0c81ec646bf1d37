#include "shell/gtk/web_process/navigation_guard.h"

#include <deque>
#include <string>
#include <utility>

#include "shell/gtk/navigation_messages.h"

// Which request is the top frame's. WebKitGTK's "send-request" does not name the frame a request is for,
// and the view's navigation action does not say which frame navigates. What this process sees, in this
// order, for a navigation of the top frame: the page's "uri" property becomes the URL of the load the top
// frame starts (WebKit sets it only for the main frame's provisional load), and then "send-request" comes
// for the document's request with that same URL and no redirected response. A sub-frame's document
// leaves the page's URI alone. So a request without a redirected response whose URL is the page's URI at
// that moment is the top frame's document. (A redirect is no concern here: the view sees the top frame's
// URI change before it is asked about the redirect and decides it there.)
//
// The view's verdict for each URL it was asked about arrives before WebKit's answer to that navigation
// action, on the same connection, so it is here when the request is about to go; a refused request of
// the top frame is dropped (sent to kRefusedRequestUrl instead, which fails without a connection) and the
// view is told, which then opens the URL in the browser or reports it.

namespace zvk::shell::gtk {
namespace {

struct Verdict {
  std::string url;
  bool allowed = true;
};

struct Guard {
  std::deque<Verdict> verdicts;  // newest last, at most kMaxNavigationVerdicts

  void keep(std::string url, bool allowed) {
    std::erase_if(verdicts, [&](const Verdict& v) { return v.url == url; });
    if (verdicts.size() >= kMaxNavigationVerdicts) verdicts.pop_front();
    verdicts.push_back(Verdict{std::move(url), allowed});
  }
  // The verdict for `url`, forgotten once used; none counts as allowed.
  bool take(const std::string& url) {
    for (auto it = verdicts.begin(); it != verdicts.end(); ++it) {
      if (it->url != url) continue;
      bool allowed = it->allowed;
      verdicts.erase(it);
      return allowed;
    }
    return true;
  }
};

Guard& guard_of(WebKitWebPage* page) {
  return *static_cast<Guard*>(g_object_get_data(G_OBJECT(page), "zvk-navigation-guard"));
}

void tell_view(WebKitWebPage* page, const char* name, const char* url) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, g_variant_new_string(url)),
                                       nullptr, nullptr, nullptr);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected,
                         gpointer) {
  if (redirected) return FALSE;
  const char* url = webkit_uri_request_get_uri(request);
  const char* page_url = webkit_web_page_get_uri(page);
  if (!url || !page_url || g_strcmp0(url, page_url) != 0) return FALSE;
  if (guard_of(page).take(url)) return FALSE;
  tell_view(page, kNavigationRefusedMessage, url);
  webkit_uri_request_set_uri(request, kRefusedRequestUrl);
  return FALSE;
}

void on_uri(WebKitWebPage* page, GParamSpec*, gpointer) {
  if (const char* url = webkit_web_page_get_uri(page)) tell_view(page, kMainFrameLoadMessage, url);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kNavigationVerdictMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sb)"))) return TRUE;
  const char* url = nullptr;
  gboolean allowed = TRUE;
  g_variant_get(parameters, "(&sb)", &url, &allowed);
  guard_of(page).keep(url, allowed);
  return TRUE;
}

}  // namespace

void guard_navigations(WebKitWebPage* page) {
  g_object_set_data_full(G_OBJECT(page), "zvk-navigation-guard", new Guard,
                         [](gpointer guard) { delete static_cast<Guard*>(guard); });
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  g_signal_connect(page, "notify::uri", G_CALLBACK(on_uri), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace zvk::shell::gtk

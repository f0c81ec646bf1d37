#include "shell/gtk/navigation_gate.h"

#include <algorithm>
#include <utility>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/navigation_messages.h"
#include "shell/local_scheme.h"
#include "support/startup_trace.h"

namespace zvk::shell::gtk {
namespace {

// Schemes whose documents a frame can show; any other (mailto:, tel:, a scheme of another program) shows
// in no frame, so a refusal of it holds for every frame.
bool shown_in_frames(const char* uri) {
  GCharPtr scheme(g_uri_parse_scheme(uri));
  if (!scheme) return false;
  for (const char* s : {"http", "https", "data", "blob", "file", "about"}) {
    if (g_ascii_strcasecmp(scheme.get(), s) == 0) return true;
  }
  return g_ascii_strcasecmp(scheme.get(), std::string(kLocalScheme).c_str()) == 0;
}

}  // namespace

NavigationGate::NavigationGate(WebKitWebView* view, ShellEvents& events, std::string label,
                               std::function<void()> accepted)
    : view_(view), events_(events), label_(std::move(label)), accepted_(std::move(accepted)) {}

bool NavigationGate::decide(const std::string& url) {
  const bool allowed = events_.navigation(label_, url);
  decided_ = Decided{url, allowed};
  return allowed;
}

void NavigationGate::send_verdict(const char* uri) {
  const bool allowed = events_.navigation_query(label_, uri);
  const bool in_no_frame = !allowed && !shown_in_frames(uri);
  webkit_web_view_send_message_to_page(
      view_,
      webkit_user_message_new(kNavigationVerdictMessage, g_variant_new("(sbb)", uri, allowed ? TRUE : FALSE,
                                                                       in_no_frame ? TRUE : FALSE)),
      nullptr, nullptr, nullptr);
}

bool NavigationGate::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    startup_mark("navigation asked", uri ? uri : "");
    if (!uri) return false;
    if (!webkit_navigation_action_is_redirect(action)) {
      send_verdict(uri);
      return false;
    }
    if (g_strcmp0(webkit_web_view_get_uri(view_), uri) != 0) return false;  // a sub-frame's redirect
    if (decide(uri)) return false;
    webkit_policy_decision_ignore(decision);
    return true;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  startup_mark("response asked", uri ? uri : "");
  if (!uri) return false;
  bool allowed = false;
  if (g_strcmp0(uri, kRefusedRequestUrl) == 0) {
    allowed = false;  // a history load the module dropped can come this far, with the address it was sent to
  } else if (decided_ && decided_->url == uri) {
    allowed = decided_->allowed;
  } else {
    allowed = decide(uri);  // a navigation the module could not recognise
  }
  decided_.reset();
  if (allowed) {
    accepted_();
    return false;
  }
  webkit_policy_decision_ignore(decision);
  return true;
}

void NavigationGate::top_frame_request(const std::string& url, bool dropped) {
  startup_mark(dropped ? "top-frame request dropped" : "top-frame request sent", url);
  if (dropped) {
    if (dropped_.size() >= kMaxNavigationVerdicts) dropped_.erase(dropped_.begin());
    dropped_.push_back(url);
  }
  const bool allowed = decide(url);
  if (!dropped) {
    if (!allowed) webkit_web_view_stop_loading(view_);  // the answer changed while the verdict travelled
    return;
  }
  decided_.reset();  // a dropped load has no response to hold the decision for
  if (allowed) {
    // The answer changed while the verdict travelled (the sign-in window opened): the load starts again,
    // and is decided again.
    std::erase(dropped_, url);
    webkit_web_view_load_uri(view_, url.c_str());
  }
}

bool NavigationGate::page_message(WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), kTopFrameRequestMessage) != 0) return false;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sb)"))) return true;
  const char* url = nullptr;
  gboolean dropped = FALSE;
  g_variant_get(parameters, "(&sb)", &url, &dropped);
  top_frame_request(url, dropped != FALSE);
  return true;
}

bool NavigationGate::dropped_load_failed(const char* uri) {
  const std::string url = uri ? uri : "";
  const bool dropped =
      url == kRefusedRequestUrl || std::find(dropped_.begin(), dropped_.end(), url) != dropped_.end();
  if (dropped) std::erase(dropped_, url);
  return dropped;
}

void NavigationGate::committed() {
  decided_.reset();
}

}  // namespace zvk::shell::gtk

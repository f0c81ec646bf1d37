#pragma once

// The navigation gate of one web view: every navigation of the top frame, of any scheme, is decided once
// by the window's navigation handler before anything of it loads, and again at each redirect; a refused
// one sends nothing to the refused site and leaves the page shown as it is. Sub-frames are not the
// window's navigations: the handler is never asked about them and never takes them for the top frame's.
// (A scheme no frame shows, mailto: and the like, goes nowhere from a sub-frame.)
//
// A workaround for what WebKitGTK's API does not say. Checked against WebKitGTK 2.50.6 (webkit2gtk-4.1);
// these are the facts it relies on, and a navigation action that named its frame would let most of it go:
//  - "decide-policy" NAVIGATION_ACTION comes for every frame, before the frame's first request and again
//    at each redirect (webkit_navigation_action_is_redirect), and does not say which frame navigates.
//  - At a redirect's action the view's URI already is the redirect's target when the redirect is the top
//    frame's, and only then (the view follows the main frame's provisional load only).
//  - The page's module in the web process sees each request just before it is sent ("send-request"), may
//    change its URI, and can tell the top frame's document request by the top frame's own navigation
//    (web_process/navigation_guard.cpp); its messages and WebKit's own about the same load come to the
//    view in the order they were sent.
//  - A message the view sends to the page at a navigation action reaches the page before WebKit's answer to
//    that action.
//  - "decide-policy" RESPONSE knows the main frame's main resource
//    (webkit_response_policy_decision_is_main_frame_main_resource) and comes before any document commits.
//  - Every scheme's navigation, mailto: too, reaches "send-request" once it is allowed; a navigation to a
//    port WebKit blocks (localhost:1) reaches neither the view nor the page: WebKit refuses it first and
//    only writes a console message, which names no frame.
//
// The order of decisions:
//  - A navigation action (not a redirect), any frame: the handler is asked what it would answer for the top
//    frame without acting on it (navigation_query), and that verdict goes to the page's module; WebKit's
//    own answer lets every frame go on.
//  - The module recognises the top frame's document request: a refused one is dropped before it leaves
//    (sent to kRefusedRequestUrl, which fails at once and is reported as nothing), and either way the view
//    is told; the navigation handler proper then decides it, once (the browser opens it, or the block line
//    is printed, or it is shown). Should the answer have changed meanwhile, a dropped load starts again and
//    an allowed one is stopped.
//  - A redirect of the top frame: decided by the handler there, before the redirected request is sent; a
//    refusal ignores the action, which ends the load. A sub-frame's redirect goes on.
//  - The response of the top frame's document: the decision already made holds; a navigation the module
//    could not recognise (from a document without a body) is decided there, before it commits.
//  - Another frame's document request goes on, unless its URL is of a scheme no frame shows: it is dropped,
//    and nothing opens.

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.h"

namespace zvk::shell::gtk {

class NavigationGate {
 public:
  // `accepted` is called when the top frame's next document was let through its response decision.
  NavigationGate(WebKitWebView* view, ShellEvents& events, std::string label, std::function<void()> accepted);
  NavigationGate(const NavigationGate&) = delete;
  NavigationGate& operator=(const NavigationGate&) = delete;

  // "decide-policy" for a navigation action or a response; true when the gate answered the decision.
  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  // A message of the page's module; true when it was the gate's.
  bool page_message(WebKitUserMessage* message);
  // A failed load of the top frame: true when it is a load the gate dropped, which is no failure and
  // leaves the page shown as it is.
  bool dropped_load_failed(const char* uri);
  // The top frame committed a document.
  void committed();

 private:
  struct Decided {
    std::string url;
    bool allowed = false;
  };
  bool decide(const std::string& url);
  void send_verdict(const char* uri);
  void top_frame_request(const std::string& url, bool dropped);

  WebKitWebView* view_;
  ShellEvents& events_;
  std::string label_;
  std::function<void()> accepted_;
  std::optional<Decided> decided_;    // the top frame's navigation step decided last, until its response
  std::vector<std::string> dropped_;  // the top frame's loads the module dropped, until they fail
};

}  // namespace zvk::shell::gtk

#pragma once

// The messages between a web view and its page's module in the web process with which the top frame's
// navigations are decided before their requests leave (see navigation_gate.h).

namespace zvk::shell::gtk {

// View to page, at each navigation action (whose frame the view cannot tell): ("url", allowed,
// in_no_frame). `allowed` is whether the top frame may go to that URL now; `in_no_frame` that no frame
// may (a scheme the window opens outside or refuses and no frame shows: a sub-frame's request for it is
// dropped too). The page keeps the latest answer for each URL.
inline constexpr const char* kNavigationVerdictMessage = "zvk-navigation-verdict";
// Page to view: ("url", dropped) the top frame's document request for that URL is about to be sent;
// `dropped` when the verdict refused it and it was dropped before it left.
inline constexpr const char* kTopFrameRequestMessage = "zvk-top-frame-request";

// What a dropped request is sent to instead: a scheme nothing serves, so that the load fails at once,
// sends nothing anywhere and leaves the page shown as it is. (An emptied request, which is what
// "send-request" returning TRUE makes of it, would load about:blank in place of the page.)
inline constexpr const char* kRefusedRequestUrl = "zvk-refused://navigation/";

// The most verdicts a page keeps; the oldest goes first.
inline constexpr unsigned kMaxNavigationVerdicts = 32;

}  // namespace zvk::shell::gtk

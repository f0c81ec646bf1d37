#pragma once

// The messages between a web view and its page's module in the web process that let the top frame's
// navigations be decided before their requests leave (see WebWindow::on_decide_policy).

namespace zvk::shell::gtk {

// View to page, at a navigation action whose frame the view cannot tell: ("url", allowed) is what the
// top frame may do with that URL; the page keeps the latest answer for each URL.
inline constexpr const char* kNavigationVerdictMessage = "zvk-navigation-verdict";
// Page to view: ("url") the top frame's request for that URL was dropped before it was sent, as the
// verdict said.
inline constexpr const char* kNavigationRefusedMessage = "zvk-navigation-refused";
// Page to view: ("url") the top frame starts loading that URL (sent before the view hears of the load).
inline constexpr const char* kMainFrameLoadMessage = "zvk-main-frame-load";

// What a dropped request of the top frame is sent to instead: a scheme nothing serves, so that the load
// fails at once, sends nothing anywhere and leaves the page shown as it is. (An emptied request, which is
// what "send-request" returning TRUE makes of it, would load about:blank in place of the page.)
inline constexpr const char* kRefusedRequestUrl = "zvk-refused://navigation/";

// The most verdicts a page keeps; the oldest goes first.
inline constexpr unsigned kMaxNavigationVerdicts = 32;

}  // namespace zvk::shell::gtk

#pragma once

// The return of the browser sign-in through the client's URL scheme: "zvk-quorvel://desktop-login" with
// the login code and the completion token. Links arrive by three roads:
//   - the arguments the process was started with (the deep-link plug-in's current links), handled once
//     by the set-up hook;
//   - the deep-link plug-in's event "deep-link://new-url", for links the system asks the running client
//     itself to open (on this desktop: an open request over the session bus to the client's application
//     name, as `gapplication launch` or a bus-activating launcher sends it);
//   - a second start of the client (the single-instance plug-in): on this desktop the system starts the
//     client's desktop entry with the link as its argument, the second process hands its arguments to the
//     first one and ends, and the first one takes the link from them in on_second_instance. A second
//     start's link takes this road only, not the event as well.
// A link that is no sign-in return, or that does not match the pending sign-in, is ignored without a word.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/state/desktop_state.h"
#include "context/static_config.h"
#include "shell/app.h"
#include "support/url.h"

namespace zvk {

// What a sign-in return link carries.
struct LoginDeepLink {
  std::string login_code;
  std::optional<std::string> completion;
  friend bool operator==(const LoginDeepLink&, const LoginDeepLink&) = default;
};

// The code (the first `code` pair, else the last path segment) and the token (the first `completion`
// pair) of a link that names the sign-in; none for any other link.
std::optional<LoginDeepLink> read_login_deep_link(const Url& url);

// The arguments, trimmed, that parse as URLs of the client's scheme, in order.
std::vector<Url> deep_link_urls(const std::vector<std::string>& args);

// For each link that matches the pending sign-in of `state`: stores its token, shows the main window and
// starts a poll task of one second. Without a state nothing matches. Main thread.
void handle_login_deep_link(const shell::App& app, const std::shared_ptr<DesktopState>& state,
                            const std::vector<Url>& urls);

// The payload must be a JSON array of URL texts; anything else is ignored whole. Main thread.
void on_deep_link_event(const shell::App& app, const std::shared_ptr<DesktopState>& state,
                        const shell::AppEvent& event);

// Every second start shows the main window, then its links are handled. Main thread.
void on_second_instance(const shell::App& app, const std::shared_ptr<DesktopState>& state,
                        const std::vector<std::string>& args, const std::string& cwd);

// Set-up: the links present at start, and the listener of new ones for the life of the process, both
// with the pending sign-in of `state`.
void take_deep_links(const shell::App& app, std::shared_ptr<DesktopState> state);

}  // namespace zvk

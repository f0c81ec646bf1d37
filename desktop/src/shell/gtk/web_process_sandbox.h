#pragma once

// WebKit's web-process sandbox (bubblewrap, with xdg-dbus-proxy between the web processes and the
// buses): a compromised web process sees little of the user's files and no network namespace of ours.
// It is turned on wherever it can work; where it cannot (no bubblewrap, no user namespaces), one line
// on standard error says so and the web processes run without it.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace zvk::shell::gtk {

// Why the sandbox cannot work on this machine; none when it can.
std::optional<std::string> web_process_sandbox_obstacle();

// Before the context's first web process: turns the sandbox on, with `channel_folder` (the page channel's
// socket) reachable inside it, or reports why not. Main thread.
void enable_web_process_sandbox(WebKitWebContext* context, const std::string& channel_folder);

}  // namespace zvk::shell::gtk

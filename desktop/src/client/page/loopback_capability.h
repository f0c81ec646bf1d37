#pragma once

// The run-time grant that lets a web application served from a loopback web origin (a development or
// test deployment) call the desktop commands from window "main".

#include <optional>

#include "shell/authority.h"

namespace zvk {

// The capability "loopback-web-app" for the web origin's serialised origin, or none when the web origin
// does not resolve, does not parse, is not http(s) or is not on a loopback host.
std::optional<shell::Capability> build_loopback_capability();

}  // namespace zvk

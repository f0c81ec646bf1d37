#pragma once

// The route reporter's command: the page tells its route at every change, and the last worthwhile one
// is remembered in the settings (and their file) so that the next start can return to it.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "client/state/desktop_state.h"
#include "shell/app.h"
#include "support/result.h"

namespace zvk {

struct DesktopNavigationUpdate {
  std::string route;
  friend bool operator==(const DesktopNavigationUpdate&, const DesktopNavigationUpdate&) = default;
};

// The argument `update`: {"route": text} (other members ignored) or [text].
Result<DesktopNavigationUpdate> decode_navigation_update(const nlohmann::json& value);

// The page reports its whole pathname; with a web origin that has a path ("https://host/base") the
// route is kept relative to it, so that joining it to the web origin again gives the page back: a
// route whose path starts with the origin's path at a segment boundary loses that prefix
// ("/base/trade" gives "/trade", "/base" gives "/", "/basement" stays). Other routes are unchanged.
std::string route_relative_to_web_origin(std::string_view route, std::string_view web_url);

// Takes the route relative to the web origin, clears the sign-in window unless that route is a
// sign-in route, then remembers the normalised route when it differs from the last one and saves the
// settings. Fails only with the
// settings lock text or the save's sentence; an unremarkable route is no failure.
Status desktop_navigation_update(const shell::App& app, DesktopState& state,
                                 const DesktopNavigationUpdate& update);

}  // namespace zvk

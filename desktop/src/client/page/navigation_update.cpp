/*
 * Handles the page's route reports. decode_navigation_update reads the command argument.
 * desktop_navigation_update makes the route relative to the web origin's path and lets the sign-in
 * window state react to it. It then normalises the route and hands a worthwhile one to
 * remember_route, which saves the settings.
 */
#include "client/page/navigation_update.h"

#include "client/page/origins.h"
#include "client/routes/routes.h"
#include "client/settings/settings_store.h"
#include "client/state/sign_in_window.h"
#include "support/record_reader.h"
#include "support/text.h"
#include "support/url.h"

namespace zvk {

std::string route_relative_to_web_origin(std::string_view route, std::string_view web_url) {
  auto web = Url::parse(web_url);
  // An unparsable web origin, or one with an opaque path, has no base path to strip.
  if (!web || web->has_opaque_path()) return std::string(route);
  const std::string pathname = web->pathname();
  const std::string_view base = without_trailing_slashes(pathname);
  // A web origin whose path is only "/" needs no stripping.
  if (base.empty()) return std::string(route);
  std::string_view trimmed = trim_white_space(route);
  // The prefix test is case-sensitive and runs on the trimmed route, but a route that does not
  // match comes back untrimmed.
  if (trimmed.substr(0, base.size()) != base) return std::string(route);
  std::string_view rest = trimmed.substr(base.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
    return std::string(route);  // "/basement" is not under "/base"
  }
  // Example with base "/base": "/base?x=1" leaves "?x=1" and gives "/?x=1", and "/base" leaves ""
  // and gives "/".
  if (rest.empty() || rest.front() != '/') return "/" + std::string(rest);
  return std::string(rest);
}

Result<DesktopNavigationUpdate> decode_navigation_update(const nlohmann::json& value) {
  RecordReader r(value, "struct DesktopNavigationUpdate", "struct DesktopNavigationUpdate with 1 element");
  DesktopNavigationUpdate update;
  update.route = r.field<std::string>("route");
  ZVK_TRY(r.finish());
  return update;
}

Status desktop_navigation_update(const shell::App& app, DesktopState& state,
                                 const DesktopNavigationUpdate& update) {
  auto web = resolve_web_url();
  // When the web origin does not resolve, the route is used exactly as reported.
  const std::string route_text = web ? route_relative_to_web_origin(update.route, *web) : update.route;
  // This runs before normalisation because normalize_route drops sign-in routes, and the clearing
  // must still see them to leave the window alone.
  clear_sign_in_window_for_route(state, route_text);
  auto route = normalize_route(route_text);
  // A route not worth remembering is a success, not a failure.
  if (!route) return ok_status();
  return remember_route(app, state, *route);
}

}  // namespace zvk

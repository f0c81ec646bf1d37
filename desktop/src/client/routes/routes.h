#pragma once

// The route rules: which routes the page reports are worth remembering, and the small joins and clean-ups
// that the start address, the navigation policy and the runtime watchdog build on. All are pure functions
// on UTF-8 texts and may run on any thread.

#include <optional>
#include <string>
#include <string_view>

namespace zvk {

// The route kept when no usable route is remembered.
inline constexpr std::string_view kDefaultRoute = "/trade";

// The query parameter that the runtime watchdog adds to the address when it reloads a page.
inline constexpr std::string_view kWatchdogMarkerName = "desktop_watchdog";

// A route worth remembering, cleaned (at most 240 characters looked at, the watchdog marker removed), or
// none for blank, non-rooted, root, start-page and sign-in routes (is_loaded_auth_route).
std::optional<std::string> normalize_route(std::string_view route);

// The first non-empty path segment, ASCII-lower-cased ("" when there is none).
std::string first_route_segment(std::string_view route);

// Whether the route leads into the sign-in and account pages (login, register, cli-login, verify-email,
// desktop-login, reset-password) or the API origin's sign-in pages under "auth" (whose queries carry
// the sign-in's secrets), which are never remembered.
bool is_auth_route(std::string_view route);

// Whether the route, once loaded, leads into those pages: is_auth_route of the text itself, or of the
// path that the URL parser makes of it (dot segments resolved, tabs and line breaks dropped, a backslash
// taken as "/") with the escapes of unreserved characters (letters, digits, "-", ".", "_", "~") decoded, as
// the web view decodes them when it loads the page ("/x/../auth" and "/%61uth" load "/auth").
bool is_loaded_auth_route(std::string_view route);

// The route's path, query and fragment as the URL parser serialises them, with every "desktop_watchdog"
// pair dropped from the query (the query is rebuilt in form encoding either way). A route that does not
// parse comes back unchanged.
std::string strip_watchdog_marker(std::string_view route);

// The base without trailing "/" followed by the path, with a "/" put in front of a path without one.
std::string join_url_path(std::string_view base, std::string_view path);

}  // namespace zvk

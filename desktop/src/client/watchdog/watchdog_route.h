#pragma once

// The routes a watchdog reload opens. Pure functions on UTF-8 texts; any thread.

#include <string>
#include <string_view>

namespace zvk {

// The route the reload opens for the page's last reported route: "/trade" with the route's own path,
// query and fragment for a trade route, "/trade/<id>" for the second segment of a bot page (ai, system,
// history, screener, analytics, leaderboard), "/trade" otherwise; always with exactly one marker
// "desktop_watchdog=reloaded", after the route's other query pairs.
std::string watchdog_reload_route(std::string_view route);

// The route with every marker pair removed and one "desktop_watchdog=reloaded" appended to its query.
std::string add_watchdog_marker(std::string_view route);

}  // namespace zvk

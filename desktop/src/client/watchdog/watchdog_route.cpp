/*
 * Builds the route a watchdog reload opens. watchdog_reload_route normalizes the reported route,
 * splits its path into segments and picks a trade route from the first segment.
 * add_watchdog_marker then rewrites the query by parsing the route on a fixed placeholder host,
 * removing any earlier marker and appending exactly one. Only the path, query and fragment of that
 * parse reach the result.
 */
#include "client/watchdog/watchdog_route.h"

#include <array>
#include <optional>
#include <vector>

#include "client/routes/routes.h"
#include "support/text.h"
#include "support/url.h"

namespace zvk {
namespace {

constexpr std::string_view kFallbackReloadRoute = "/trade?desktop_watchdog=reloaded";
constexpr std::string_view kMarkerValue = "reloaded";

// The route is parsed on this host only to edit its query; the host is never part of a result.
constexpr std::string_view kPlaceholderOrigin = "https://watchdog.zvk-quorvel.invalid";

// The first path segments whose second segment names the bot the page shows.
constexpr std::array<std::string_view, 6> kBotPageWords = {
    "ai", "system", "history", "screener", "analytics", "leaderboard",
};

std::vector<std::string_view> path_pieces(std::string_view route) {
  // Query and fragment are cut off first and trailing slashes dropped. Empty pieces from doubled
  // slashes are skipped, so "/ai//x/?q" gives ["ai", "x"].
  std::string_view path = without_trailing_slashes(route.substr(0, route.find_first_of("?#")));
  std::vector<std::string_view> pieces;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view piece = path.substr(0, slash);
    if (!piece.empty()) pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return pieces;
}

bool is_bot_page_word(std::string_view word) {
  for (std::string_view candidate : kBotPageWords) {
    if (word == candidate) return true;
  }
  return false;
}

}  // namespace

std::string add_watchdog_marker(std::string_view route) {
  std::string text(kPlaceholderOrigin);
  text.append(strip_watchdog_marker(route));
  std::optional<Url> url = Url::parse(text);
  // An unparsable route falls back to the fixed trade route, which already carries the marker.
  if (!url) return std::string(kFallbackReloadRoute);

  FormPairs pairs;
  // Existing pairs keep their order and the marker goes last. A route with no query gets a query
  // holding the marker alone.
  if (const std::optional<std::string>& query = url->query_record()) pairs = parse_form_urlencoded(*query);
  pairs.emplace_back(std::string(kWatchdogMarkerName), std::string(kMarkerValue));

  // The placeholder host is dropped here: the result is only the path, the rebuilt query and any
  // fragment.
  std::string result = url->pathname();
  result.append("?").append(serialize_form_urlencoded(pairs));
  if (const std::optional<std::string>& fragment = url->fragment_record())
    result.append("#").append(*fragment);
  return result;
}

std::string watchdog_reload_route(std::string_view route) {
  // A route that normalize_route rejects is treated as "/trade".
  std::string r = normalize_route(route).value_or("/trade");
  std::vector<std::string_view> pieces = path_pieces(r);
  if (pieces.empty()) return add_watchdog_marker("/trade");

  // Only the first segment is lowercased for matching. For example, pieces ["Screener", "abc"]
  // give "/trade/abc" with the marker.
  std::string word = ascii_lowercase(pieces.front());
  // A trade route keeps its own path, query and fragment; only its marker is replaced.
  if (word == "trade") return add_watchdog_marker(r);
  if (is_bot_page_word(word) && pieces.size() >= 2) {
    std::string_view id = trim_white_space(pieces[1]);
    // A bot page whose second segment is blank falls through to plain "/trade".
    if (!id.empty()) return add_watchdog_marker("/trade/" + std::string(id));
  }
  return add_watchdog_marker("/trade");
}

}  // namespace zvk

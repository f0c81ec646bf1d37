/*
 * Decides which reported routes are worth remembering and cleans them. normalize_route trims the
 * route and requires a single leading "/". It looks at no more than 240 characters, drops root,
 * start-page and sign-in routes, and then strips the watchdog marker. Sign-in detection checks the
 * first segment both as written and as the URL parser resolves it on a placeholder host, decoding
 * unreserved escapes as the web view does.
 */
#include "client/routes/routes.h"

#include <array>

#include "support/text.h"
#include "support/url.h"

namespace zvk {
namespace {

// Counted in scalar values through prefix_scalar_values, not in bytes.
constexpr std::size_t kRouteCharacterLimit = 240;

// Only the path, query and fragment of a URL built on this host are ever used.
constexpr std::string_view kPlaceholderOrigin = "https://route.zvk-quorvel.invalid";

// "auth" holds the API origin's sign-in pages, whose addresses carry the sign-in's secrets in their
// query (the exchange page: login code, completion token): one remembered would be opened again at
// every start, replaying a used-up exchange.
constexpr std::array<std::string_view, 7> kAuthRouteNames = {
    "login", "register", "cli-login", "verify-email", "desktop-login", "reset-password", "auth",
};

constexpr std::string_view kStartPageSegment = "index.html";

std::string_view cut_before_query_or_fragment(std::string_view route) {
  // When there is no "?" or "#", find_first_of gives npos and substr keeps the whole route.
  return route.substr(0, route.find_first_of("?#"));
}

std::optional<Url> parse_on_placeholder_origin(std::string_view route) {
  std::string text(kPlaceholderOrigin);
  // A route that starts with "/" lands in the path, so only its path, query and fragment come from
  // the route.
  text.append(route);
  return Url::parse(text);
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The web view decodes "%XX" when it names an unreserved character ("%61uth" loads "/auth"); every
// other escape stays, and the result is not decoded again.
std::string decode_unreserved_escapes(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the "%", so a "%" among the last two characters is copied
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_digit_value(text[i + 1]);
      int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // Example: "%61" gives 6*16+1 = 97, "a", which is decoded; "%2F" gives "/", which is not
        // unreserved, so all three characters stay.
        char c = static_cast<char>(high * 16 + low);
        if (is_unreserved(c)) {
          decoded.push_back(c);
          i += 2;
          continue;
        }
      }
    }
    decoded.push_back(text[i]);
  }
  return decoded;
}

}  // namespace

std::optional<std::string> normalize_route(std::string_view route) {
  std::string_view trimmed = trim_white_space(route);
  // A leading "//" would be read as naming another host, so it is never a route.
  if (trimmed.empty() || trimmed.front() != '/' || trimmed.starts_with("//")) return std::nullopt;

  // Truncation comes before every other check, so the cut may fall inside the query or fragment.
  std::string_view candidate = prefix_scalar_values(trimmed, kRouteCharacterLimit);
  // Example: "/trade/?x=1" gives "/trade"; "/" or "/?x=1" gives "", so the root is never
  // remembered.
  std::string_view path = without_trailing_slashes(cut_before_query_or_fragment(candidate));
  if (path.empty()) return std::nullopt;
  // The segment is lower-cased, so "/INDEX.HTML/x" is dropped as well.
  if (first_route_segment(path) == kStartPageSegment) return std::nullopt;
  // Checked on the truncated text, the same text that would be remembered.
  if (is_loaded_auth_route(candidate)) return std::nullopt;
  // The trailing-slash cut was only for the checks; the returned route keeps its own slashes.
  return strip_watchdog_marker(candidate);
}

std::string first_route_segment(std::string_view route) {
  std::string_view rest = cut_before_query_or_fragment(trim_white_space(route));
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    // Empty pieces from repeated "/" are skipped: "//Login/x" gives "login".
    if (!piece.empty()) return ascii_lowercase(piece);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string();
}

bool is_auth_route(std::string_view route) {
  std::string segment = first_route_segment(route);
  for (std::string_view name : kAuthRouteNames) {
    if (segment == name) return true;
  }
  return false;
}

bool is_loaded_auth_route(std::string_view route) {
  if (is_auth_route(route)) return true;
  std::string_view trimmed = trim_white_space(route);
  std::optional<Url> url = parse_on_placeholder_origin(trimmed);
  // When the text does not parse, the raw part before "?" or "#" is used instead.
  std::string path = url ? url->pathname() : std::string(cut_before_query_or_fragment(trimmed));
  // Example: "/x/../%61uth" parses to "/%61uth" (the parser leaves escapes alone) and decodes to
  // "/auth", so the route counts as sign-in.
  return is_auth_route(decode_unreserved_escapes(path));
}

std::string strip_watchdog_marker(std::string_view route) {
  std::optional<Url> url = parse_on_placeholder_origin(route);
  if (!url) return std::string(route);

  std::string result = url->pathname();
  if (const std::optional<std::string>& query = url->query_record()) {
    FormPairs pairs = parse_form_urlencoded(*query);
    // Removes every pair with that name, whatever its value.
    std::erase_if(pairs, [](const auto& pair) { return pair.first == kWatchdogMarkerName; });
    // A query left empty loses its "?" altogether; the other pairs are re-encoded, so "a=b%20c"
    // comes back as "a=b+c".
    if (!pairs.empty()) result.append("?").append(serialize_form_urlencoded(pairs));
  }
  if (const std::optional<std::string>& fragment = url->fragment_record()) {
    // The fragment is kept as the parser serialised it.
    result.append("#").append(*fragment);
  }
  return result;
}

std::string join_url_path(std::string_view base, std::string_view path) {
  std::string joined(without_trailing_slashes(base));
  if (path.empty() || path.front() != '/') joined.push_back('/');
  joined.append(path);
  return joined;
}

}  // namespace zvk

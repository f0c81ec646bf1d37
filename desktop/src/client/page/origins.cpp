/*
 * Resolves the web and API origins from the environment or from the built-in values.
 * read_origin_variable normalises an override. resolve_web_url sends either the override or the
 * built-in origin through validate_web_url, which admits https anywhere and http only on a
 * loopback host. resolve_api_url prefers its own override, then maps the built-in web host to the
 * built-in API origin, and otherwise uses the web origin itself.
 */
#include "client/page/origins.h"

#include <array>
#include <cstdint>
#include <optional>

#include "context/builtin_origins.h"
#include "support/env.h"
#include "support/text.h"

namespace zvk {
namespace {

constexpr std::string_view kInvalidWebUrl = "ZVK_DESKTOP_WEB_URL must be a valid URL";
constexpr std::string_view kInsecureWebUrl =
    "ZVK_DESKTOP_WEB_URL must use https outside debug builds except for loopback validation";

// The variable's value trimmed of white space and of every trailing "/"; none when unset, not UTF-8 or
// empty afterwards.
std::optional<std::string> read_origin_variable(std::string_view name) {
  std::optional<std::string> value = env_var(std::string(name));
  if (!value) return std::nullopt;
  std::string_view normalised = without_trailing_slashes(trim_white_space(*value));
  if (normalised.empty()) return std::nullopt;
  return std::string(normalised);
}

bool has_builtin_web_host(std::string_view web_url) {
  std::optional<Url> url = Url::parse(web_url);
  // A URL without a host never counts as the built-in web host.
  if (!url || !url->host_record()) return false;
  std::optional<Url> builtin = Url::parse(kBuiltinWebOrigin);
  if (!builtin) return false;
  // Only host names are compared, ignoring ASCII case, so a different scheme or port on that host
  // still maps to the built-in API origin.
  return equals_ignoring_ascii_case(url->hostname(), builtin->hostname());
}

}  // namespace

Result<std::string> resolve_web_url() {
  // A set but invalid override is an error; the built-in origin is not tried instead.
  if (std::optional<std::string> overridden = read_origin_variable(kWebUrlVariable)) {
    return validate_web_url(*overridden);
  }
  return validate_web_url(kBuiltinWebOrigin);
}

Result<std::string> validate_web_url(std::string_view candidate) {
  std::optional<Url> url = Url::parse(candidate);
  if (!url) return Error(std::string(kInvalidWebUrl));
  // The candidate text is returned as given, not the parser's serialisation of it.
  if (url->scheme() == "https") return std::string(candidate);
  if (url->scheme() == "http" && is_loopback_host(*url)) return std::string(candidate);
  return Error(std::string(kInsecureWebUrl));
}

std::string resolve_api_url(std::string_view web_url) {
  if (std::optional<std::string> overridden = read_origin_variable(kApiUrlVariable)) return *overridden;
  if (has_builtin_web_host(web_url)) return std::string(kBuiltinApiOrigin);
  return std::string(without_trailing_slashes(web_url));
}

bool is_loopback_host(const Url& url) {
  const std::optional<UrlHost>& host = url.host_record();
  if (!host) return false;
  switch (host->kind) {
    case UrlHost::Kind::Domain:
      return host->domain == "localhost";
    case UrlHost::Kind::Ipv4:
      return (host->ipv4 >> 24) == 127;
    case UrlHost::Kind::Ipv6:
      return host->ipv6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    case UrlHost::Kind::Opaque:
    case UrlHost::Kind::Empty:
      return false;
  }
  // Reached only for a kind value outside the enumerators.
  return false;
}

}  // namespace zvk

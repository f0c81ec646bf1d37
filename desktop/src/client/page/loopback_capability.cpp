/*
 * Builds the run-time capability that lets a loopback-hosted web application call the desktop
 * commands from the main window. It goes through resolve_web_url, so an invalid or insecure
 * override gives no capability, and then also requires http(s) and a loopback host.
 */
#include "client/page/loopback_capability.h"

#include <string>

#include "client/page/origins.h"
#include "context/command_grants.h"
#include "context/static_config.h"
#include "support/url.h"

namespace zvk {
namespace {

constexpr std::string_view kLoopbackCapabilityIdentifier = "loopback-web-app";

}  // namespace

std::optional<shell::Capability> build_loopback_capability() {
  Result<std::string> web = resolve_web_url();
  if (!web.ok()) return std::nullopt;
  std::optional<Url> url = Url::parse(*web);
  if (!url) return std::nullopt;
  if (url->scheme() != "http" && url->scheme() != "https") return std::nullopt;
  if (!is_loopback_host(*url)) return std::nullopt;

  shell::Capability capability;
  capability.identifier = std::string(kLoopbackCapabilityIdentifier);
  capability.local = true;
  capability.remote_urls.push_back(url->origin().serialize());
  capability.windows.push_back(std::string(kMainWindowLabel));
  capability.permissions.push_back(std::string(kDesktopCommandsPermission));
  return capability;
}

}  // namespace zvk

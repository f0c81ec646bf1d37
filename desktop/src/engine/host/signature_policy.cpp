/*
 * Decides from the web URL's parsed host record whether engine manifests need signatures,
 * exempting only loopback hosts; any other host kind requires them.
 */
#include "engine/host/signature_policy.h"

#include "support/url.h"

namespace zvk {

bool engine_signature_required(std::string_view web_url) {
  auto url = Url::parse(web_url);
  if (!url || !url->host_record()) return true;
  const UrlHost& host = *url->host_record();
  switch (host.kind) {
    case UrlHost::Kind::Domain:
      return host.domain != "localhost";
    case UrlHost::Kind::Ipv4:
      return (host.ipv4 >> 24) != 127;
    case UrlHost::Kind::Ipv6:
      return host.ipv6 != std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    case UrlHost::Kind::Opaque:
    case UrlHost::Kind::Empty:
      break;
  }
  return true;
}

}  // namespace zvk

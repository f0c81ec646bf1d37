#pragma once

#include <string_view>

namespace zvk {

// Engine manifests must be signed unless the web origin's host is a loopback host: the domain exactly
// "localhost", an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1 (scheme and port play no part).
// A web URL that does not parse, or has no host, requires signatures.
bool engine_signature_required(std::string_view web_url);

}  // namespace zvk

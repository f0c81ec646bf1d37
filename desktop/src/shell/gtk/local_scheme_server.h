#pragma once

// Serves the embedded pages under the shell's local scheme. The scheme is registered with the security
// manager as local (so remote pages can neither load its resources nor navigate to it), secure (its pages
// are secure contexts) and CORS-enabled (its pages may fetch from origins that answer CORS headers).

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zvk::shell::gtk {

struct ServedAsset {
  std::string bytes;  // decompressed
  std::string content_type;
};
// Path without the leading "/" ("index.html"); none when there is no such page.
using AssetLookup = std::function<std::optional<ServedAsset>(std::string_view path)>;

// Once per web context, before its first view loads anything. Only the host "localhost" is
// served; any other host, and an unknown path, answer 404.
void register_local_scheme(WebKitWebContext* context, const std::string& scheme, std::string host,
                           AssetLookup lookup);

}  // namespace zvk::shell::gtk

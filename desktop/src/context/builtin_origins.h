#pragma once

// The platform's two built-in origins: https, no path, no trailing "/", and a plain domain name as the web
// origin's host. Everything that needs them (origin resolution, the updater endpoint, the remote grant)
// takes them from here.

#include <string_view>

namespace zvk {

inline constexpr std::string_view kBuiltinWebOrigin = "https://app.zvkquorvel.com";
inline constexpr std::string_view kBuiltinApiOrigin = "https://api.zvkquorvel.com";

}  // namespace zvk

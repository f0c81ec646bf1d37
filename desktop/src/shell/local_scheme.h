#pragma once

// The shell's own local scheme: the embedded pages are served under it, and only a document under its
// origin counts as a local page for the access grants. Kept in this one place.

#include <string>
#include <string_view>

namespace zvk::shell {

inline constexpr std::string_view kLocalScheme = "zvk";
inline constexpr std::string_view kLocalHost = "localhost";
inline constexpr std::string_view kLocalOrigin = "zvk://localhost";

// The address of an embedded page: "index.html" gives "zvk://localhost/index.html".
inline std::string local_page_url(std::string_view path) {
  std::string url(kLocalOrigin);
  if (path.empty() || path.front() != '/') url.push_back('/');
  url.append(path);
  return url;
}

}  // namespace zvk::shell

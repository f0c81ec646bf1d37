#pragma once

// The built-in pages, compressed with Brotli at build time and decompressed when the shell serves one.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace zvk {

struct EmbeddedPage {
  std::string_view path;                 // "/index.html"
  std::string_view content_type;         // from the file's extension
  std::span<const std::uint8_t> brotli;  // static storage in the executable
};

// What the shell's local scheme answers for one path.
struct ServedPage {
  std::string content_type;
  std::string body;
  friend bool operator==(const ServedPage&, const ServedPage&) = default;
};

class EmbeddedPages {
 public:
  EmbeddedPages() = default;
  // `pages` in byte order of their paths, each path once (the build tool writes them so).
  EmbeddedPages(std::vector<EmbeddedPage> pages, std::vector<std::string> script_hashes);

  const std::vector<EmbeddedPage>& pages() const { return pages_; }
  // The content-security hash source of each script ("'sha256-" + base64 + "'"); no policy uses them.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }

  const EmbeddedPage* find(std::string_view path) const;

  // The page for a request path ("/" is "/index.html"), decompressed; none when there is no such page,
  // an error sentence when its bytes do not decompress.
  std::optional<Result<ServedPage>> serve(std::string_view path) const;

  friend bool operator==(const EmbeddedPages& a, const EmbeddedPages& b);

 private:
  std::vector<EmbeddedPage> pages_;
  std::vector<std::string> script_hashes_;
};

// The start page ("/index.html" and "/main.js"), generated at build time from the page folder.
EmbeddedPages embedded_start_page();

// Brotli stream to bytes; fails on a damaged or truncated stream.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

// The content type that fits a file name's extension ("text/html" for ".html", and so on).
std::string_view content_type_for_path(std::string_view path);

}  // namespace zvk

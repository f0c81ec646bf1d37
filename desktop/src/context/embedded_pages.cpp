/*
 * Holds the build's Brotli-compressed pages in path order and serves them. find binary-searches
 * the sorted list, serve maps a request path to a page and decompresses it on every call, and
 * content_type_for_path picks a type from a file name's extension. Equality compares the
 * compressed bytes themselves, not where they are stored.
 */
#include "context/embedded_pages.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace zvk {

EmbeddedPages::EmbeddedPages(std::vector<EmbeddedPage> pages, std::vector<std::string> script_hashes)
    : pages_(std::move(pages)), script_hashes_(std::move(script_hashes)) {}

const EmbeddedPage* EmbeddedPages::find(std::string_view path) const {
  // lower_bound relies on pages_ being sorted by the byte order of path; in an unsorted list a
  // page that is present can be missed.
  const auto it =
      std::lower_bound(pages_.begin(), pages_.end(), path,
                       [](const EmbeddedPage& page, std::string_view p) { return page.path < p; });
  return it != pages_.end() && it->path == path ? &*it : nullptr;
}

std::optional<Result<ServedPage>> EmbeddedPages::serve(std::string_view path) const {
  // An empty path and "/" both fall back to "/index.html"; any other path must match a stored path
  // exactly, leading slash included.
  const EmbeddedPage* page = find(path.empty() || path == "/" ? std::string_view("/index.html") : path);
  if (page == nullptr) return std::nullopt;
  auto body = brotli_decompress(page->brotli);
  if (!body.ok()) {
    // The decompressor's error is kept as the cause beneath a sentence that names the page's path.
    return Result<ServedPage>(Error::caused("Unable to serve " + std::string(page->path), body.error()));
  }
  return Result<ServedPage>(ServedPage{std::string(page->content_type), std::move(body).value()});
}

bool operator==(const EmbeddedPages& a, const EmbeddedPages& b) {
  return a.script_hashes_ == b.script_hashes_ &&
         std::equal(a.pages_.begin(), a.pages_.end(), b.pages_.begin(), b.pages_.end(),
                    [](const EmbeddedPage& x, const EmbeddedPage& y) {
                      return x.path == y.path && x.content_type == y.content_type &&
                             std::equal(x.brotli.begin(), x.brotli.end(), y.brotli.begin(), y.brotli.end());
                    });
}

Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  struct DecoderFree {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return Error("Unable to decompress an embedded page: out of memory");

  std::string out;
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  // Output is drained through a fixed 16 KiB buffer: a 40000-byte page takes three rounds of
  // 16384, 16384 and 7232 bytes.
  std::uint8_t buffer[16384];
  while (true) {
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                &available_out, &next_out, nullptr);
    // What the round produced is appended before the result is examined, so the final partial
    // buffer is kept.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // The whole input is supplied at once, so bytes left after the stream's end are trailing
        // data, and NEEDS_MORE_INPUT below means the stream stops short.
        if (available_in != 0)
          return Error("Unable to decompress an embedded page: data after the end of the stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return Error("Unable to decompress an embedded page: the stream is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return Error(std::string("Unable to decompress an embedded page: ") +
                     BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

std::string_view content_type_for_path(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},      {".htm", "text/html"},  {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},   {".json", "application/json"},
      {".svg", "image/svg+xml"},   {".png", "image/png"},  {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},    {".txt", "text/plain"}, {".wasm", "application/wasm"},
  };
  // Only the last path segment counts, so a dot in a folder name is ignored: "/v1.2/readme" has no
  // extension.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot);
    for (const auto& t : kTypes) {
      if (std::equal(extension.begin(), extension.end(), t.extension.begin(), t.extension.end(),
                     [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; })) {
        return t.content_type;
      }
    }
  }
  // No dot, or an extension missing from the table such as ".gz", gives the generic binary type.
  return "application/octet-stream";
}

}  // namespace zvk

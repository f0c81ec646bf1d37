/*
 * Checks EmbeddedPages, the Brotli-compressed start page files built into the program, against the
 * source files in ZVK_PAGE_FOLDER. Each page must decompress to the same bytes, with a content
 * type taken from its extension. Only the exact stored paths are served, the script hash is the
 * content-security form of the SHA-256 of main.js, and broken streams give errors rather than
 * pages.
 */
#include "context/embedded_pages.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>

namespace zvk {
namespace {

std::string read_source_page(const std::string& name) {
  // Binary mode keeps the bytes exact for comparison; a missing file reads as an empty string,
  // which the callers treat as a failure.
  std::ifstream in(std::string(ZVK_PAGE_FOLDER) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(EmbeddedPages, ServesEachPageDecompressedWithItsContentType) {
  const EmbeddedPages pages = embedded_start_page();
  struct Case {
    const char* path;
    const char* file;
    const char* content_type;
  };
  // "/" and the empty path are both served as index.html.
  const Case cases[] = {
      {"/index.html", "index.html", "text/html"},
      {"/", "index.html", "text/html"},
      {"", "index.html", "text/html"},
      {"/main.js", "main.js", "text/javascript"},
  };
  for (const auto& c : cases) {
    const auto served = pages.serve(c.path);
    ASSERT_TRUE(served.has_value()) << c.path;
    // serve returns an optional result: empty means there is no such page, and an error means the
    // page exists but could not be decompressed.
    ASSERT_TRUE(served->ok()) << c.path << ": " << served->error().sentence();
    const std::string source = read_source_page(c.file);
    ASSERT_FALSE(source.empty()) << c.file;
    EXPECT_EQ((*served)->body, source) << c.path;
    EXPECT_EQ((*served)->content_type, c.content_type) << c.path;
  }
}

TEST(EmbeddedPages, HoldsExactlyTheTwoPagesCompressed) {
  const EmbeddedPages pages = embedded_start_page();
  ASSERT_EQ(pages.pages().size(), 2u);
  EXPECT_EQ(pages.pages()[0].path, "/index.html");
  EXPECT_EQ(pages.pages()[1].path, "/main.js");
  for (const auto& page : pages.pages()) {
    // Stored compressed: the stored bytes are not the page's own text.
    const std::string source = read_source_page(std::string(page.path.substr(1)));
    // Smaller than the source, as evidence that the stored bytes are compressed.
    EXPECT_LT(page.brotli.size(), source.size()) << page.path;
  }
  // Lookup is exact: no case folding, no query stripping and no path normalisation, and the
  // leading slash is required.
  const char* const absent[] = {"/index.htm", "/MAIN.JS", "index.html", "/main.js?x=1", "/../src/main.js"};
  for (const char* path : absent)
    EXPECT_FALSE(pages.serve(path).has_value()) << path;
}

TEST(EmbeddedPages, ScriptHashIsTheContentSecurityHashOfMainJs) {
  ASSERT_GE(sodium_init(), 0);
  const std::string script = read_source_page("main.js");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  // The length from sodium_base64_ENCODED_LEN includes the terminating NUL.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);

  const EmbeddedPages pages = embedded_start_page();
  const auto& hashes = pages.script_hashes();
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0], "'sha256-" + std::string(b64) + "'");
  // 53 = 8 for "'sha256-" + 44 base64 characters of the 32-byte digest + 1 for the closing quote.
  EXPECT_EQ(hashes[0].size(), 53u);
}

TEST(EmbeddedPages, DamagedOrTruncatedStreamsAreErrorsNotPages) {
  const EmbeddedPages pages = embedded_start_page();
  const EmbeddedPage& page = pages.pages()[0];
  // The first half of a real stream, so the decoder runs out of input before the stream ends.
  std::vector<std::uint8_t> truncated(page.brotli.begin(), page.brotli.begin() + page.brotli.size() / 2);
  // Not a Brotli stream: the window-size bits name a reserved value.
  const std::vector<std::uint8_t> damaged = {0xf1, 0xff, 0xff, 0xff, 0x00, 0x13};
  std::vector<std::uint8_t> trailing(page.brotli.begin(), page.brotli.end());
  // A valid stream with one extra byte must also fail: the input has to end exactly where the
  // stream does.
  trailing.push_back(0);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"truncated", truncated}, {"damaged", damaged}, {"trailing", trailing}, {"empty", {}}};
  for (const auto& c : cases) {
    auto out = brotli_decompress(c.bytes);
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_TRUE(out.error().sentence().starts_with("Unable to decompress an embedded page: ")) << c.name;
  }

  // A page set whose only page holds the truncated stream, so the failure shows through serve with
  // the path in the message.
  EmbeddedPages broken({EmbeddedPage{"/index.html", "text/html", truncated}}, {});
  const auto served = broken.serve("/index.html");
  ASSERT_TRUE(served.has_value());
  ASSERT_FALSE(served->ok());
  EXPECT_TRUE(served->error().sentence().starts_with("Unable to serve /index.html: "))
      << served->error().sentence();
}

TEST(EmbeddedPages, ContentTypeFollowsTheExtension) {
  struct Case {
    const char* path;
    const char* want;
  };
  // Only the last extension counts, and its case is ignored: .HTML is html, while .tar.gz and a
  // ".js" folder name fall back to octet-stream.
  const Case cases[] = {
      {"index.html", "text/html"},
      {"/a/b/page.HTML", "text/html"},
      {"main.js", "text/javascript"},
      {"style.css", "text/css"},
      {"data.json", "application/json"},
      {"noext", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(content_type_for_path(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace zvk

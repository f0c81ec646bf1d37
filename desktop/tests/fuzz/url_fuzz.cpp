// Any byte string, as a URL (alone and against a base) and as a form body: no crash, the href parses
// again to itself, and a form body re-serialised parses to the same pairs.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/url.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_url(const std::optional<zvk::Url>& url) {
  if (!url) return;
  const std::string href = url->href();
  for (char c : href)
    check(static_cast<unsigned char>(c) < 0x80);
  const auto again = zvk::Url::parse(href);
  check(again.has_value());
  check(again->href() == href);
  (void)url->origin().serialize();
  (void)url->host();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_url(zvk::Url::parse(input));
  static const auto http_base = zvk::Url::parse("https://user:pw@example.com:8080/a/b/c?q#f");
  static const auto file_base = zvk::Url::parse("file:///C:/dir/file");
  static const auto opaque_base = zvk::Url::parse("sc:opaque?q#f");
  check_url(zvk::Url::parse(input, &*http_base));
  check_url(zvk::Url::parse(input, &*file_base));
  check_url(zvk::Url::parse(input, &*opaque_base));

  const zvk::FormPairs pairs = zvk::parse_form_urlencoded(input);
  check(zvk::parse_form_urlencoded(zvk::serialize_form_urlencoded(pairs)) == pairs);
  return 0;
}

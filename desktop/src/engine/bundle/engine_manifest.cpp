#include "engine/bundle/engine_manifest.h"

#include "support/crypto.h"
#include "support/json_reader.h"
#include "support/json_writer.h"
#include "support/record_reader.h"
#include "support/url.h"

namespace zvk {
namespace {

constexpr std::string_view kManifestPath = "/desktop-engine/manifest.json";
constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
constexpr std::size_t kDigestLength = 64;
constexpr std::size_t kFileDigestPart = 16;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits per byte, either case; none for an odd length or any other character.
std::optional<std::string> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>((high << 4) | low));
  }
  return bytes;
}

}  // namespace

Result<std::string> engine_manifest_url(std::string_view web_url) {
  std::string_view base = web_url;
  while (base.ends_with('/'))
    base.remove_suffix(1);
  const std::string text = std::string(base) + std::string(kManifestPath);
  auto url = Url::parse(text);
  if (!url) return Error("Invalid desktop engine manifest URL: the web URL is not a valid absolute URL");
  return url->href();
}

Result<Manifest> parse_engine_manifest(std::string_view json) {
  ZVK_TRY_ASSIGN(nlohmann::json value, read_json(json));
  RecordReader r(value, "struct Manifest", "struct Manifest with 5 elements");
  Manifest manifest;
  manifest.manifestVersion = r.field<std::uint64_t>("manifestVersion");
  manifest.file = r.field<std::string>("file");
  manifest.sha256 = r.field<std::string>("sha256");
  manifest.bytes = r.field<std::uint64_t>("bytes");
  manifest.signature = r.field_or<std::optional<std::string>>("signature", std::nullopt);
  ZVK_TRY(r.finish());
  return manifest;
}

bool check_manifest_shape(const Manifest& manifest) {
  if (manifest.manifestVersion != 1 || manifest.bytes < 1) return false;
  if (manifest.sha256.size() != kDigestLength ||
      manifest.sha256.find_first_not_of(kLowerHexDigits) != std::string::npos)
    return false;
  const std::string expected = std::string(kBundleFilePrefix) + manifest.sha256.substr(0, kFileDigestPart) +
                               std::string(kBundleFileExtension);
  return manifest.file == expected;
}

std::string manifest_signed_text(const Manifest& manifest) {
  std::string text(kManifestSignedTextTag);
  text.append("\n").append(manifest.file);
  text.append("\n").append(manifest.sha256);
  text.append("\n").append(std::to_string(manifest.bytes));
  return text;
}

bool verify_manifest_signature(bool signature_required, const Manifest& manifest,
                               std::string_view trust_key_hex) {
  if (!signature_required) return true;
  if (!manifest.signature) return false;
  auto signature = decode_hex(*manifest.signature);
  if (!signature) return false;
  auto key = decode_hex(trust_key_hex);
  if (!key) return false;
  // Ed25519 verification refuses a key that is not 32 bytes and a signature that is not 64.
  return ed25519_verify(*key, manifest_signed_text(manifest), *signature);
}

Result<std::string> write_bundle_record(const Manifest& manifest) {
  RecordWriter record;
  record.field("manifestVersion", manifest.manifestVersion)
      .field("file", manifest.file)
      .field("sha256", manifest.sha256)
      .field("bytes", manifest.bytes);
  if (manifest.signature) record.field("signature", *manifest.signature);
  return record.compact();
}

}  // namespace zvk

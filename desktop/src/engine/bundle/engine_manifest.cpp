/*
 * Builds the manifest URL from the web URL, reads a manifest strictly from JSON, judges whether
 * its shape is one this client runs, and checks its Ed25519 signature. A manifest read by
 * parse_engine_manifest passes check_manifest_shape before verify_manifest_signature, which signs
 * manifest_signed_text of the same fields. write_bundle_record writes those fields back in the
 * reader's member order.
 */
#include "engine/bundle/engine_manifest.h"

#include "support/crypto.h"
#include "support/json_reader.h"
#include "support/json_writer.h"
#include "support/record_reader.h"
#include "support/text.h"
#include "support/url.h"

namespace zvk {
namespace {

constexpr std::string_view kManifestPath = "/desktop-engine/manifest.json";
constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
constexpr std::size_t kDigestLength = 64;
// Only the digest's first 16 characters go into the file name: a digest beginning
// "0123456789abcdef" gives "zvk-desktop-host-0123456789abcdef.mjs".
constexpr std::size_t kFileDigestPart = 16;

}  // namespace

Result<std::string> engine_manifest_url(std::string_view web_url) {
  const std::string text = std::string(without_trailing_slashes(web_url)) + std::string(kManifestPath);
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
  // A zero length is refused, so an empty module is never accepted.
  if (manifest.manifestVersion != 1 || manifest.bytes < 1) return false;
  // Any character outside lowercase hexadecimal fails, uppercase included.
  if (manifest.sha256.size() != kDigestLength ||
      manifest.sha256.find_first_not_of(kLowerHexDigits) != std::string::npos)
    return false;
  // The file name must equal one built from the digest, so it cannot hold a separator or "..".
  const std::string expected = std::string(kBundleFilePrefix) + manifest.sha256.substr(0, kFileDigestPart) +
                               std::string(kBundleFileExtension);
  return manifest.file == expected;
}

// The signature field itself is not part of the signed text.
std::string manifest_signed_text(const Manifest& manifest) {
  std::string text(kManifestSignedTextTag);
  text.append("\n").append(manifest.file);
  text.append("\n").append(manifest.sha256);
  text.append("\n").append(std::to_string(manifest.bytes));
  return text;
}

bool verify_manifest_signature(bool signature_required, const Manifest& manifest,
                               std::string_view trust_key_hex) {
  // With no signature required, a missing or malformed signature still passes.
  if (!signature_required) return true;
  if (!manifest.signature) return false;
  auto signature = hex_decode(*manifest.signature);
  if (!signature) return false;
  auto key = hex_decode(trust_key_hex);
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
  // An absent signature is left out rather than written as null, so reading the record back gives
  // none again.
  if (manifest.signature) record.field("signature", *manifest.signature);
  return record.compact();
}

}  // namespace zvk

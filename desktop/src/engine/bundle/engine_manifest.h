#pragma once

// The engine manifest that the web application publishes at "<web>/desktop-engine/manifest.json", and
// its installed copy "bundle.json": the strict reader, the shape a manifest must have for this client to
// run it, the text its signature covers, and the Ed25519 check of that signature.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zvk {

struct Manifest {
  std::uint64_t manifestVersion = 0;
  std::string file;    // the module's file name
  std::string sha256;  // the module's digest, 64 lowercase hexadecimal characters
  std::uint64_t bytes = 0;
  std::optional<std::string> signature;  // hexadecimal, over manifest_signed_text
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

inline constexpr std::string_view kManifestSignedTextTag = "zvk-desktop-engine-manifest/1";
inline constexpr std::string_view kBundleFilePrefix = "zvk-desktop-host-";
inline constexpr std::string_view kBundleFileExtension = ".mjs";

// The web URL without its trailing "/" characters, then "/desktop-engine/manifest.json"; the error is
// "Invalid desktop engine manifest URL: " and why the URL does not parse.
Result<std::string> engine_manifest_url(std::string_view web_url);

// Exactly one JSON value: an object with the members "manifestVersion", "file", "sha256", "bytes" and
// an optional "signature" (others are skipped), or an array of four or five elements in that order. The
// error is the reader's description.
Result<Manifest> parse_engine_manifest(std::string_view json);

// Version 1, at least one byte, a lowercase hexadecimal digest of 64 characters, and the file name
// "zvk-desktop-host-" + the digest's first 16 characters + ".mjs", which never names a path.
bool check_manifest_shape(const Manifest& manifest);

// The four lines the signature covers (tag, file, digest, decimal length), with no line feed at the end.
std::string manifest_signed_text(const Manifest& manifest);

// True without looking when no signature is required; otherwise only for a signature of 64 bytes, in
// hexadecimal of either case, that `trust_key_hex` (64 hexadecimal characters) made over the signed text.
bool verify_manifest_signature(bool signature_required, const Manifest& manifest,
                               std::string_view trust_key_hex);

// The installed record, "bundle.json": compact, members in declared order, "signature" only when present.
Result<std::string> write_bundle_record(const Manifest& manifest);

}  // namespace zvk

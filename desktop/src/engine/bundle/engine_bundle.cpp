#include "engine/bundle/engine_bundle.h"

#include "engine/bundle/engine_manifest.h"
#include "engine/bundle/engine_manifest_fetch.h"
#include "support/files.h"

namespace zvk {
namespace {

constexpr std::string_view kNoEngineYet = "No desktop engine is available yet";

// The installed bundle: "bundle.json" read back and checked as a fetched manifest is, its module
// present and equal to its digest. The reason it is not usable is never reported.
std::optional<ReadyBundle> installed_bundle(EngineHost& host) {
  auto text = read_file(host.engine_dir() / kBundleRecordName, kManifestMaxBytes);
  if (!text) return std::nullopt;
  auto manifest = parse_engine_manifest(*text);
  if (!manifest || !check_manifest_shape(*manifest) ||
      !verify_manifest_signature(host.signature_required(), *manifest, engine_host_trust_key(host)))
    return std::nullopt;
  ReadyBundle ready{host.engine_dir() / kBundlesFolderName / manifest->file, manifest->file};
  if (!bundle_file_matches(ready.path, manifest->sha256, manifest->bytes)) return std::nullopt;
  return ready;
}

}  // namespace

Result<ReadyBundle> make_engine_bundle_ready(EngineHost& host) {
  // A record or module write cut short by a kill leaves its temporary file behind.
  OwnTemporaries own;
  own.is_own_file = [](std::string_view name) { return name == kBundleRecordName; };
  (void)remove_abandoned_temporaries(host.engine_dir(), own);
  remove_abandoned_partials(host.engine_dir() / kBundlesFolderName);
  auto fetched = fetch_engine_manifest(host);
  if (fetched && !*fetched) {
    // The web application ships no engine: the installed one must not run either.
    (void)remove_file(host.engine_dir() / kBundleRecordName);
    return Error(std::string(kNoEngineShipped));
  }
  Error cause("");
  if (fetched) {
    const Manifest& manifest = **fetched;
    auto installed = install_engine_bundle(host, manifest);
    if (installed) return ReadyBundle{std::move(installed).value(), manifest.file};
    cause = std::move(installed).error();
  } else {
    cause = std::move(fetched).error();
  }
  if (auto fallback = installed_bundle(host)) return std::move(*fallback);
  return Error::caused(kNoEngineYet, cause);
}

}  // namespace zvk

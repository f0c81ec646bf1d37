/*
 * Fetches the web application's manifest and vets it. It refuses the main thread, fetches under a
 * size cap, and treats 404 as "no engine". Otherwise the body must be whole, parse, pass the shape
 * check and then the signature check, and each step fails with its own sentence.
 */
#include "engine/bundle/engine_manifest_fetch.h"

#include "engine/bundle/engine_resource.h"
#include "engine/bundle/engine_trust_key.h"

namespace zvk {

std::string_view engine_host_trust_key(const EngineHost& host) {
  // A trust key in the host's options, set by a test, replaces the built-in one.
  if (host.options().trust_key) return *host.options().trust_key;
  return engine_trust_key();
}

Status check_not_on_main_thread(const EngineHost& host) {
  if (host.app()->on_main_thread())
    return Error("The desktop engine's web requests cannot run on the main thread");
  return ok_status();
}

Result<std::optional<Manifest>> fetch_engine_manifest(EngineHost& host) {
  ZVK_TRY(check_not_on_main_thread(host));
  ZVK_TRY_ASSIGN(std::string url, engine_manifest_url(host.web_url()));
  // The cap keeps a hostile or broken server from filling memory.
  ZVK_TRY_ASSIGN(
      EngineResource resource,
      fetch_engine_resource(url, EngineResourceLimits{host.options().fetch_timeout, kManifestMaxBytes}));
  // A 404 is an outcome, not an error: the caller gets an empty optional.
  if (std::holds_alternative<EngineResourceNotFound>(resource)) return std::optional<Manifest>();
  const auto& body = std::get<EngineResourceBody>(resource);
  // A cut body holds only its first bytes, so it is refused before parsing.
  if (body.cut)
    return Error("Invalid desktop engine manifest: it is larger than " + std::to_string(kManifestMaxBytes) +
                 " bytes");
  auto manifest = parse_engine_manifest(body.bytes);
  if (!manifest) return Error::caused("Invalid desktop engine manifest", manifest.error());
  // Shape comes before signature, so only a runnable manifest is ever verified.
  if (!check_manifest_shape(*manifest)) return Error(std::string(kManifestNotRunnable));
  if (!verify_manifest_signature(host.signature_required(), *manifest, engine_host_trust_key(host)))
    return Error(std::string(kManifestNotTrusted));
  return std::optional<Manifest>(std::move(manifest).value());
}

}  // namespace zvk

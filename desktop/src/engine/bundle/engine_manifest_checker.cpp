#include "engine/bundle/engine_manifest_checker.h"

#include "engine/bundle/engine_bundle_install.h"
#include "engine/bundle/engine_manifest_fetch.h"
#include "engine/host/engine_console.h"
#include "support/files.h"

namespace zvk {
namespace {

void print_check_failure(const EngineHost& host, std::string_view sentence) {
  print_engine_host_line(host, std::string(kManifestCheckFailedLine) + std::string(sentence));
}

// What the fetch under `bundle_lock` found: the web application's manifest, or that it ships none.
struct Published {
  std::optional<Manifest> manifest;  // none: the web application answered 404
};

// The fetch, and the install when the running engine runs another file. The error is printed.
Result<Published> fetch_and_install(EngineHost& host) {
  return host.with_bundle_lock([&]() -> Result<Published> {
    ZVK_TRY_ASSIGN(std::optional<Manifest> manifest, fetch_engine_manifest(host));
    if (!manifest) {
      (void)remove_file(host.engine_dir() / kBundleRecordName);
      return Published{};
    }
    ZVK_TRY_ASSIGN(std::optional<std::string> running, running_bundle_file(host));
    if (!running || *running != manifest->file) ZVK_TRY(install_engine_bundle(host, *manifest));
    return Published{std::move(manifest)};
  });
}

}  // namespace

void check_engine_manifest(EngineHost& host) {
  auto running = running_bundle_file(host);
  if (!running) return print_check_failure(host, running.error().sentence());
  if (!*running) return;  // no engine: nothing to compare, no request

  auto published = fetch_and_install(host);
  if (!published) return print_check_failure(host, published.error().sentence());

  // A fresh look after `bundle_lock` is released: a supervisor pass that already started the new
  // bundle needs no second restart.
  auto now = running_bundle_file(host);
  if (!now) return print_check_failure(host, now.error().sentence());
  const auto& manifest = published->manifest;
  if (!manifest || (*now && **now != manifest->file)) send_engine_control(host, EngineControl::restart());
}

void request_engine_manifest_check(EngineHost& host) {
  host.request_manifest_check();
}

void watch_engine_manifest(std::shared_ptr<EngineHost> host) {
  while (host->wait_for_manifest_check())
    check_engine_manifest(*host);
}

}  // namespace zvk

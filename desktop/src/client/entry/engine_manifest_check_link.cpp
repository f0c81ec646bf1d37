/*
 * Wraps a shared EngineHost as an EngineManifestCheck that forwards each request to the free
 * request_engine_manifest_check, and registers that wrapper with the app, which then shares
 * ownership of the host.
 */
#include "client/entry/engine_manifest_check_link.h"

#include "client/navigation/engine_manifest_check.h"

namespace zvk {
namespace {

class EngineHostManifestCheck final : public EngineManifestCheck {
 public:
  explicit EngineHostManifestCheck(std::shared_ptr<EngineHost> host) : host_(std::move(host)) {}
  void request_engine_manifest_check() override { zvk::request_engine_manifest_check(*host_); }

 private:
  std::shared_ptr<EngineHost> host_;
};

}  // namespace

void register_engine_manifest_check(const shell::App& app, std::shared_ptr<EngineHost> host) {
  (void)app.manage<EngineManifestCheck>(std::make_shared<EngineHostManifestCheck>(std::move(host)));
}

}  // namespace zvk

#include "client/entry/engine_request_services.h"

#include <string>
#include <utility>

#include "client/settings/settings_info.h"
#include "client/settings/settings_patch.h"
#include "client/settings/settings_store.h"
#include "client/state/desktop_state.h"
#include "client/updates/update_commands.h"

namespace zvk {
namespace {

// An answer's compact text as the value of the engine's reply: the page's encoder is the only one.
nlohmann::json reply_value(const std::string& answer) {
  return nlohmann::json::parse(answer, nullptr, false);
}

class DesktopServicesForEngine final : public EngineDesktopServices {
 public:
  DesktopServicesForEngine(shell::App app, std::shared_ptr<DesktopState> state)
      : app_(std::move(app)), state_(std::move(state)) {}

  Result<nlohmann::json> settings_get() override {
    ZVK_TRY_ASSIGN(DesktopSettingsInfo info, desktop_settings_get(*state_));
    return reply_value(encode_settings_info(info));
  }

  Result<nlohmann::json> settings_set(const nlohmann::json& patch_value) override {
    auto patch = decode_settings_patch(patch_value);
    if (!patch) return Error::caused(kInvalidSettingsPatch, patch.error());
    ZVK_TRY_ASSIGN(DesktopSettings settings, apply_settings_patch(app_, *state_, *patch));
    return reply_value(encode_settings_info(make_desktop_settings_info(settings)));
  }

  Result<nlohmann::json> updates_check() override {
    ZVK_TRY_ASSIGN(DesktopUpdateStatus status, run_engine_update_check(app_, desktop_update_client(*state_)));
    return reply_value(encode_update_status(status));
  }

  Result<nlohmann::json> updates_install() override {
    ZVK_TRY_ASSIGN(DesktopUpdateStatus status,
                   run_engine_update_install(app_, desktop_update_client(*state_)));
    return reply_value(encode_update_status(status));
  }

 private:
  shell::App app_;
  std::shared_ptr<DesktopState> state_;
};

}  // namespace

Result<std::unique_ptr<EngineDesktopServices>> bind_desktop_services_for_engine(const shell::App& app) {
  ZVK_TRY_ASSIGN(std::shared_ptr<DesktopState> state, desktop_state(app));
  return std::unique_ptr<EngineDesktopServices>(
      std::make_unique<DesktopServicesForEngine>(app, std::move(state)));
}

BindEngineDesktopServices desktop_services_for_engine(shell::App app) {
  return [app = std::move(app)] { return bind_desktop_services_for_engine(app); };
}

}  // namespace zvk

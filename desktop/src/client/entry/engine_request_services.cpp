/*
 * Implements the engine's desktop services over DesktopState: each settings and update operation
 * calls the client's own routine and turns its record into a JSON reply. The binder looks
 * DesktopState up, so the services can only be created once set-up has registered it. The factory
 * returns a function that binds anew on each call.
 */
#include "client/entry/engine_request_services.h"

#include <utility>

#include "client/settings/settings_info.h"
#include "client/settings/settings_patch.h"
#include "client/settings/settings_store.h"
#include "client/state/desktop_state.h"
#include "client/updates/update_commands.h"

namespace zvk {
namespace {

// The answer's record, the one the page's answer is written from, as the value of the engine's reply:
// an object value, whose members stand in byte order of their names as in every line to the engine.
nlohmann::json reply_value(const nlohmann::ordered_json& record) {
  // Converting to nlohmann::json, whose objects are sorted maps, puts members in byte order of
  // their names, whatever the record's insertion order.
  return nlohmann::json(record);
}

class DesktopServicesForEngine final : public EngineDesktopServices {
 public:
  DesktopServicesForEngine(shell::App app, std::shared_ptr<DesktopState> state)
      : app_(std::move(app)), state_(std::move(state)) {}

  Result<nlohmann::json> settings_get() override {
    ZVK_TRY_ASSIGN(DesktopSettingsInfo info, desktop_settings_get(*state_));
    return reply_value(settings_info_record(info));
  }

  Result<nlohmann::json> settings_set(const nlohmann::json& patch_value) override {
    auto patch = decode_settings_patch(patch_value);
    // A patch that does not decode is refused before any setting changes, and its decoding error
    // is kept as the cause.
    if (!patch) return Error::caused(kInvalidSettingsPatch, patch.error());
    ZVK_TRY_ASSIGN(DesktopSettings settings, apply_settings_patch(app_, *state_, *patch));
    return reply_value(settings_info_record(make_desktop_settings_info(settings)));
  }

  Result<nlohmann::json> updates_check() override {
    ZVK_TRY_ASSIGN(DesktopUpdateStatus status, run_engine_update_check(app_, desktop_update_client(*state_)));
    return reply_value(update_status_record(status));
  }

  Result<nlohmann::json> updates_install() override {
    ZVK_TRY_ASSIGN(DesktopUpdateStatus status,
                   run_engine_update_install(app_, desktop_update_client(*state_)));
    return reply_value(update_status_record(status));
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

// The app is captured by value, so each call looks DesktopState up afresh and fails if it is not
// registered.
BindEngineDesktopServices desktop_services_for_engine(shell::App app) {
  return [app = std::move(app)] { return bind_desktop_services_for_engine(app); };
}

}  // namespace zvk

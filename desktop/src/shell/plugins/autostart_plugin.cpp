/*
 * Builds an autostart entry from the App kept at initialize and the launch arguments. Each enable,
 * disable or query runs on the main thread through the runtime, with an entry built just before.
 */
#include "shell/plugins/autostart_plugin.h"

#include <utility>

#include "shell/app_core.h"

namespace zvk::shell {

AutostartPlugin::AutostartPlugin(std::vector<std::string> launch_args) : args_(std::move(launch_args)) {}

Status AutostartPlugin::initialize(App& app, const nlohmann::json&) {
  app_ = app;
  return {};
}

// Rebuilt on each call from app_'s identifier, product name and current executable path.
AutostartEntry AutostartPlugin::entry() const {
  AutostartEntry e;
  e.identifier = app_.identifier();
  e.app_name = app_.core().context().product_name;
  e.executable = app_.paths().current_exe.string();
  e.args = args_;
  return e;
}

Status AutostartPlugin::enable() {
  App app = app_;
  return app.runtime().run_on_main(
      [app, e = entry()]() { return app.core().backend().set_autostart(e, true); });
}

Status AutostartPlugin::disable() {
  App app = app_;
  return app.runtime().run_on_main(
      [app, e = entry()]() { return app.core().backend().set_autostart(e, false); });
}

Result<bool> AutostartPlugin::is_enabled() {
  App app = app_;
  return app.runtime().run_on_main(
      [app, e = entry()]() { return app.core().backend().autostart_enabled(e); });
}

}  // namespace zvk::shell

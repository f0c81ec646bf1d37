#include "shell/plugins/single_instance_plugin.h"

#include <utility>

#include "shell/app_core.h"

namespace zvk::shell {

SingleInstancePlugin::SingleInstancePlugin(Callback callback) : callback_(std::move(callback)) {}

Status SingleInstancePlugin::initialize(App& app, const nlohmann::json&) {
  auto first = app.core().backend().acquire_single_instance(app.identifier(), app.args());
  // Without the session bus the client still runs, as a first instance of its own.
  if (first.ok() && !*first) app.core().end_before_run(0);
  return {};
}

void SingleInstancePlugin::on_second_instance(App& app, const std::vector<std::string>& args,
                                              const std::string& working_dir) {
  if (callback_) callback_(app, args, working_dir);
}

}  // namespace zvk::shell

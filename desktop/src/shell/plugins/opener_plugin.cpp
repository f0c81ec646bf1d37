/*
 * Keeps the App from initialize and runs the backend's open_url on the main thread, returning its
 * status.
 */
#include "shell/plugins/opener_plugin.h"

#include "shell/app_core.h"

namespace zvk::shell {

Status OpenerPlugin::initialize(App& app, const nlohmann::json&) {
  app_ = app;
  return {};
}

Status OpenerPlugin::open_url(const std::string& url) {
  App app = app_;
  return app.runtime().run_on_main([app, url]() { return app.core().backend().open_url(url); });
}

}  // namespace zvk::shell

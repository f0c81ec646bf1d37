/*
 * Builds a running application. The builder collects plug-ins and hooks, and build moves all of
 * them into a new AppCore, initializes the plug-ins and wraps the core's handle in a RunningApp
 * whose destructor releases what the core holds. Since build moves the builder's members out, one
 * builder serves one build.
 */
#include "shell/app_builder.h"

#include "support/files.h"

#include "shell/app_core.h"

namespace zvk::shell {

namespace {

// A folder that cannot be resolved stays empty: its users then have no path.
Paths resolve_paths(const std::string& identifier) {
  Paths paths;
  if (auto roaming = roaming_app_dir(identifier)) paths.app_config_dir = *roaming;
  if (auto local = local_app_dir(identifier)) paths.app_local_data_dir = *local;
  std::error_code ec;
  // With an error code, read_symlink gives an empty path instead of throwing, so current_exe stays
  // empty where the link cannot be read.
  paths.current_exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return paths;
}

}  // namespace

std::string setup_failure_text(std::string_view error_text) {
  std::string text = "Failed to setup app: error encountered during setup hook: ";
  text.append(error_text);
  return text;
}

RunningApp::~RunningApp() {
  app_.core().release();
}

RunOutcome RunningApp::run(RunEventHandler handler) {
  return app_.core().run(std::move(handler));
}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_page_load(PageLoadHook hook) {
  page_load_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::first_window_url(std::string url, std::vector<std::string> hosts) {
  first_window_url_ = std::move(url);
  first_window_hosts_ = std::move(hosts);
  return *this;
}

Result<std::unique_ptr<RunningApp>> AppBuilder::build(ShellContext context,
                                                      std::unique_ptr<Backend> backend) {
  if (!backend) return Error("The shell has no backend");
  // Paths given in the context (as tests give them) are kept as they are; they are resolved from
  // the identifier only when absent. AppCore's constructor relies on them being present.
  if (!context.paths) context.paths = resolve_paths(context.identifier);
  auto core = std::make_shared<AppCore>(std::move(context), std::move(backend));
  core->set_plugins_and_hooks(std::move(plugins_), std::move(handler_), std::move(setup_),
                              std::move(page_load_));
  core->set_first_window_url(std::move(first_window_url_), std::move(first_window_hosts_));
  // On a failed plug-in initialization, the core has already torn itself down, and this returns
  // its error.
  ZVK_TRY(core->initialize_plugins());
  return std::make_unique<RunningApp>(core->handle());
}

}  // namespace zvk::shell

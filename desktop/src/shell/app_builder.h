#pragma once

// Assembling the shell: register the plug-ins in order, the command handler, the set-up hook and the
// page-load hook; then build from the context and a backend, and run.
//
//     auto app = AppBuilder()
//                    .plugin(std::make_unique<SingleInstancePlugin>(on_second_instance))
//                    .invoke_handler(dispatch_desktop_command)
//                    .setup(setup_desktop_app)
//                    .on_page_load(inject_page_bridge)
//                    .build(std::move(context), make_backend());
//     RunOutcome outcome = app->run(handle_run_event);

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/authority.h"
#include "shell/backend.h"
#include "shell/command.h"
#include "shell/plugin.h"
#include "shell/run_event.h"
#include "shell/runtime.h"
#include "shell/window.h"

namespace zvk::shell {

// What the application context hands the shell.
struct ShellContext {
  std::string identifier;    // "com.zvkquorvel.desktop": the application folders' name
  std::string product_name;  // "ZVK Quorvel"
  std::string version;
  Authority authority;
  AssetResolver assets;  // the embedded pages under the local scheme
  RgbaImage default_window_icon;
  std::map<std::string, nlohmann::json> plugin_config;  // by plug-in name
  std::vector<std::string> args;                        // the process arguments, argument 0 included
  // Optional overrides, for tests: the folders (none: from the XDG variables) and the runtime.
  std::optional<Paths> paths;
  Runtime::Options runtime;
};

using SetupHook = std::function<Status(App app)>;
using PageLoadHook = std::function<void(Window& window, const PageLoad& load)>;

class RunningApp {
 public:
  explicit RunningApp(App app) : app_(std::move(app)) {}
  // Releases what the shell holds also when run() was never called (main thread).
  ~RunningApp();
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;
  App handle() const { return app_; }
  // Main thread. Runs the loop until the application exits, then releases what the shell holds. A
  // failed set-up hook gives exit code 101 after the fatal report.
  RunOutcome run(RunEventHandler handler = {});

 private:
  App app_;
};

class AppBuilder {
 public:
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_page_load(PageLoadHook hook);
  // The URL of the first window that the set-up hook makes: its load may start before the loop runs.
  // `hosts` are where its pages go next (their names may be looked up meanwhile).
  AppBuilder& first_window_url(std::string url, std::vector<std::string> hosts = {});
  // Main thread. Resolves the paths, attaches the backend and initializes the plug-ins in order.
  Result<std::unique_ptr<RunningApp>> build(ShellContext context, std::unique_ptr<Backend> backend);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  SetupHook setup_;
  PageLoadHook page_load_;
  std::string first_window_url_;
  std::vector<std::string> first_window_hosts_;
};

// "Failed to setup app: error encountered during setup hook: " + text
std::string setup_failure_text(std::string_view error_text);

}  // namespace zvk::shell

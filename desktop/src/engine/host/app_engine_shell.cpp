/*
 * Adapts an application handle and a services binder into the EngineShell that the engine host
 * queries. Each query reads the application's paths, registered state or main window at the moment
 * it is called. An empty path or a missing window comes back as an error result rather than a
 * value.
 */
#include "engine/host/app_engine_shell.h"

#include "engine/host/engine_host.h"
#include "shell/runtime.h"

namespace zvk {
namespace {

class AppEngineShell final : public EngineShell {
 public:
  AppEngineShell(shell::App app, BindEngineDesktopServices services)
      : app_(std::move(app)), services_(std::move(services)) {}

  Result<std::filesystem::path> local_data_dir() const override {
    const auto& dir = app_.paths().app_local_data_dir;
    // An empty path means the shell could not resolve it, so it becomes an error instead of
    // reaching the host.
    if (dir.empty()) return Error("the local application data folder could not be resolved");
    return dir;
  }

  Result<std::filesystem::path> current_exe() const override {
    const auto& exe = app_.paths().current_exe;
    if (exe.empty()) return Error("the path of the running executable could not be read");
    return exe;
  }

  std::shared_ptr<EngineHost> registered_engine_host() const override { return app_.try_state<EngineHost>(); }

  Result<std::vector<shell::Cookie>> main_window_cookies(const std::string& url,
                                                         std::chrono::milliseconds bound) const override {
    auto window = app_.get_window("main");
    // The window labelled "main" is looked up on every call, so a closed window gives the
    // window-gone text.
    if (!window) return Error(std::string(shell::kWindowGoneText));
    return window->cookies_for_url(url, bound);
  }

  bool on_main_thread() const override { return app_.runtime().on_main_thread(); }

  Result<std::unique_ptr<EngineDesktopServices>> desktop_services() const override {
    // An empty binder is reported as an error rather than called.
    if (!services_) return Error("the desktop app gave the engine no services");
    // The binder runs again on each call, so each caller owns the services object it gets.
    return services_();
  }

 private:
  shell::App app_;
  BindEngineDesktopServices services_;
};

}  // namespace

std::shared_ptr<EngineShell> make_app_engine_shell(shell::App app, BindEngineDesktopServices services) {
  return std::make_shared<AppEngineShell>(std::move(app), std::move(services));
}

}  // namespace zvk

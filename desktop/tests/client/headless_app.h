#pragma once

// A headless client for the client's unit tests: the shell on the recording backend, with the plug-ins the
// settings and window code uses, its folders in a temporary directory, and DesktopState registered on
// demand. Everything runs on the test's thread, which is the shell's main thread.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/entry/setup_desktop_app.h"
#include "client/state/desktop_state.h"
#include "engine/engine.h"
#include "shell/app_builder.h"
#include "shell/authority.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/manual_time.h"
#include "shell/plugins/plugins.h"

#include "../support/test_dir.h"

namespace zvk::testing {

// Runs the main thread's posted work until `done` holds (bounded by real time).
template <typename Pred>
bool pump_until(shell::headless::HeadlessBackend& backend, Pred done,
                std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    backend.pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class HeadlessApp {
 public:
  // `icon` stands for the default window icon of the application context.
  // `time`, when given, is the runtime's clock and sleep, moved only by the test.
  explicit HeadlessApp(std::vector<std::string> args = {"zvk-quorvel"}, shell::RgbaImage icon = test_icon(),
                       std::shared_ptr<shell::headless::ManualTime> time = nullptr) {
    std::filesystem::create_directories(dir_ / "config");
    std::filesystem::create_directories(dir_ / "local");
    auto backend = std::make_unique<shell::headless::HeadlessBackend>();
    backend_ = backend.get();
    shell::ShellContext context;
    context.identifier = "com.zvkquorvel.desktop";
    context.product_name = "ZVK Quorvel";
    context.version = "2026.10.12";
    context.args = std::move(args);
    // The application's permission, without grants: only a run-time capability (the loopback grant)
    // adds any.
    shell::AccessManifest manifest;
    manifest.permissions["desktop-commands"] =
        shell::Permission{"desktop-commands", {"desktop_settings_get", "desktop_settings_set"}, {}};
    context.authority = shell::Authority({{std::string(shell::kAppManifest), manifest}}, {});
    context.default_window_icon = std::move(icon);
    context.runtime.time = std::move(time);
    context.paths = shell::Paths{dir_ / "config", dir_ / "local", dir_ / "zvk-quorvel"};
    shell::StateFlags kinds = shell::StateFlags::all();
    kinds.visible = false;
    auto built =
        shell::AppBuilder()
            .plugin(std::make_unique<shell::OpenerPlugin>())
            .plugin(std::make_unique<shell::NotificationPlugin>())
            .plugin(std::make_unique<shell::AutostartPlugin>(std::vector<std::string>{"--autostart"}))
            .plugin(std::make_unique<shell::WindowStatePlugin>(kinds, std::vector<std::string>{"main"}))
            .build(std::move(context), std::move(backend));
    if (!built) {
      ADD_FAILURE() << built.error().sentence();
      return;
    }
    running_ = std::move(built).value();
    app_ = running_->handle();
  }
  ~HeadlessApp() {
    // Running the loop to its end is what releases the shell's windows, plug-ins and state.
    if (running_) {
      // Set-up starts the engine host; its supervisor ends before the shell goes.
      stop_desktop_engine(app_);
      shell::App app = app_;
      backend_->when_idle([app] { app.exit(0); });
      (void)running_->run();
    }
    app_ = shell::App();
    running_.reset();
  }

  // A 32 by 32 RGBA picture.
  static shell::RgbaImage test_icon() {
    shell::RgbaImage icon;
    icon.width = 32;
    icon.height = 32;
    icon.rgba.assign(std::size_t{32} * 32 * 4, 0x80);
    return icon;
  }

  const shell::App& app() const { return app_; }
  shell::headless::HeadlessBackend& backend() { return *backend_; }
  std::filesystem::path config_dir() const { return dir_ / "config"; }
  std::filesystem::path settings_path() const { return config_dir() / "desktop-settings.json"; }
  std::filesystem::path window_state_path() const { return config_dir() / ".window-state.json"; }
  std::filesystem::path crash_recovery_dir() const { return dir_ / "local" / "crash-recovery"; }
  // The path the application reports as its own executable (nothing is there unless a test puts it).
  std::filesystem::path executable_path() const { return dir_ / "zvk-quorvel"; }

  // A supervisor handle over a short-lived stand-in process, with its intent file holding "armed".
  static CrashSupervisorHandle stand_in_supervisor_handle(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    SpawnOptions options;
    options.argv = {"/bin/true"};
    auto child = spawn(options);
    EXPECT_TRUE(child.ok());
    CrashSupervisorHandle handle{std::move(child).value(), folder / "intent-1-0000000000000001.state",
                                 folder / "restart-history.json"};
    write(handle.intent_path, "armed\n");
    return handle;
  }

  std::shared_ptr<DesktopState> manage_state(DesktopSettings settings = {}, bool maximize_pending = false) {
    app_.manage(std::make_shared<DesktopState>(std::move(settings), maximize_pending));
    register_desktop_settings_listeners(app_);
    return app_.try_state<DesktopState>();
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

 private:
  test::TestDir folder_;
  std::filesystem::path dir_ = folder_.path();
  shell::headless::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::RunningApp> running_;
  shell::App app_;
};

}  // namespace zvk::testing

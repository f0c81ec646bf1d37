#pragma once

// A headless client with the updater plug-in, trusting only the test certificate, with short transport
// limits, its web origin pointed at a local HTTPS server, and DesktopState registered.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../support/scoped_env.h"
#include "../support/test_dir.h"
#include "client/state/desktop_state.h"
#include "client/updates/update_commands.h"
#include "context/app_context.h"
#include "shell/app_builder.h"
#include "shell/headless/headless_backend.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "tls_test_server.h"
#include "updates/updates.h"

namespace zvk::testing {

// The test certificate, made once per test run.
inline const std::filesystem::path& cert_dir() {
  static test::TestDir dir;
  static const bool made = test::make_test_certificate(dir.path());
  EXPECT_TRUE(made) << "openssl could not make the test certificate";
  return dir.path();
}

inline std::string read_test_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct HarnessOptions {
  std::string version = "2026.10.12";
  std::vector<std::string> args = {"zvk-quorvel", "--autostart"};
  shell::UpdaterPlugin::EndProcess end_process;
  std::chrono::seconds low_speed_time{2};
  // Adjusts the transport limits further (small bounds, so that a test of a bound runs quickly).
  std::function<void(shell::UpdaterTransport&)> transport;
};

class UpdateHarness {
 public:
  explicit UpdateHarness(HarnessOptions options = {}) {
    auto backend = std::make_unique<shell::headless::HeadlessBackend>();
    backend_ = backend.get();
    shell::ShellContext context;
    context.identifier = "com.zvkquorvel.desktop";
    context.product_name = "ZVK Quorvel";
    context.version = options.version;
    context.args = options.args;
    context.paths = shell::Paths{dir_ / "config", dir_ / "local", dir_ / "zvk-quorvel"};
    // The updater's settings as the static configuration gives them, key included.
    auto app_context = try_build_app_context(builtin_context_texts(), {});
    if (!app_context) {
      ADD_FAILURE() << app_context.error().sentence();
      return;
    }
    context.plugin_config["updater"] = app_context->config.plugins.at("updater");
    shell::UpdaterTransport transport;
    transport.ca_certificates = read_test_file(cert_dir() / "cert.pem");
    transport.connect_timeout = std::chrono::seconds(5);
    transport.low_speed = {1, options.low_speed_time};
    if (options.transport) options.transport(transport);
    auto built = shell::AppBuilder()
                     .plugin(std::make_unique<shell::UpdaterPlugin>(
                         shell::UpdaterTarget{"windows", "x86_64", "nsis"}, transport, options.end_process))
                     .build(std::move(context), std::move(backend));
    if (!built) {
      ADD_FAILURE() << built.error().sentence();
      return;
    }
    running_ = std::move(built).value();
    app_ = running_->handle();
    app_.manage(std::make_shared<DesktopState>(DesktopSettings{}, false));
    state_ = app_.try_state<DesktopState>();
  }
  ~UpdateHarness() {
    if (running_) {
      shell::App app = app_;
      backend_->when_idle([app] { app.exit(0); });
      (void)running_->run();
    }
    state_.reset();
    app_ = shell::App();
    running_.reset();
  }

  const shell::App& app() const { return app_; }
  DesktopState& state() { return *state_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // What the update work is given: the client's own, with the stand-ins a test puts in.
  UpdateClient client() {
    UpdateClient client = desktop_update_client(*state_);
    if (stand_ins_) stand_ins_(client);
    return client;
  }
  void set_stand_ins(std::function<void(UpdateClient&)> stand_ins) { stand_ins_ = std::move(stand_ins); }

  // The pending update's version, or "none".
  std::string pending_version() {
    auto locked = state_->pending_update.lock();
    return locked.guard->has_value() ? (*locked.guard)->version : "none";
  }
  std::string pending_url() {
    auto locked = state_->pending_update.lock();
    return locked.guard->has_value() ? (*locked.guard)->download_url : "none";
  }
  void set_pending(shell::Update update) { *state_->pending_update.lock().guard = std::move(update); }
  void set_installing(bool value) { *state_->update_installing.lock().guard = value; }
  bool installing() { return *state_->update_installing.lock().guard; }

 private:
  test::TestDir dir_;
  shell::headless::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::RunningApp> running_;
  shell::App app_;
  std::shared_ptr<DesktopState> state_;
  std::function<void(UpdateClient&)> stand_ins_;
};

// Runs `job` on a thread of its own and gives its result: the update work refuses the main thread.
template <typename F>
auto off_main(F job) {
  return std::async(std::launch::async, std::move(job)).get();
}

// A marker update, as an earlier check would have stored it.
inline shell::Update earlier_update(const std::string& version = "2026.10.99") {
  shell::Update update;
  update.version = version;
  update.download_url = "https://127.0.0.1:1/earlier";
  return update;
}

}  // namespace zvk::testing

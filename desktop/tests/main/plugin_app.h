#pragma once

// A headless application with the opener and notification plug-ins, for the tests of the parts that
// reach the system only through them. Its main thread is the test's thread.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shell/app_builder.h"
#include "shell/headless/headless_backend.h"
#include "shell/plugins.h"

namespace zvk::testing {

class PluginApp {
 public:
  PluginApp() {
    auto backend = std::make_unique<shell::headless::HeadlessBackend>();
    backend_ = backend.get();
    shell::ShellContext context;
    context.identifier = "com.zvkquorvel.desktop.test";
    context.product_name = "ZVK Quorvel";
    context.args = {"zvk-quorvel"};
    context.paths = shell::Paths{"/nonexistent/config", "/nonexistent/data", "/nonexistent/exe"};
    auto built = shell::AppBuilder()
                     .plugin(std::make_unique<shell::OpenerPlugin>())
                     .plugin(std::make_unique<shell::NotificationPlugin>())
                     .build(std::move(context), std::move(backend));
    if (!built.ok()) {
      ADD_FAILURE() << built.error().sentence();
      return;
    }
    running_ = std::move(built).value();
    app_ = running_->handle();
  }

  const shell::App& app() const { return app_; }
  shell::headless::HeadlessBackend& backend() { return *backend_; }

 private:
  shell::headless::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::RunningApp> running_;
  shell::App app_;
};

}  // namespace zvk::testing

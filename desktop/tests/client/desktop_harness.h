#pragma once

// A headless application whose command handler is the client's, and a way to hand it one page call
// and see what the call answered while the handler ran.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "client/commands/command_table.h"
#include "shell/app_builder.h"
#include "shell/headless/headless_backend.h"

namespace zvk::testing {

class DesktopHarness {
 public:
  DesktopHarness() {
    auto backend = std::make_unique<shell::headless::HeadlessBackend>();
    backend_ = backend.get();
    shell::ShellContext context;
    context.identifier = "com.zvkquorvel.desktop.test";
    context.product_name = "ZVK Quorvel";
    context.paths = shell::Paths{"/nonexistent/config", "/nonexistent/data", "/nonexistent/exe"};
    auto built = shell::AppBuilder()
                     .invoke_handler(dispatch_desktop_command)
                     .build(std::move(context), std::move(backend));
    if (!built.ok()) {
      ADD_FAILURE() << built.error().sentence();
      return;
    }
    running_ = std::move(built).value();
    app_ = running_->handle();
  }

  shell::App app() const { return app_; }
  shell::headless::HeadlessBackend& backend() { return *backend_; }

  struct Outcome {
    bool handled = false;
    std::optional<shell::ReplyOutcome> reply;  // what the call answered before the handler returned
  };

  // Runs the handler with one call from window "main" on the built-in start page.
  Outcome call(const std::string& command, shell::Payload payload = nlohmann::json()) {
    auto answer = std::make_shared<std::optional<shell::ReplyOutcome>>();
    shell::CommandCall call{command, std::move(payload),
                            shell::CallOrigin{"main", "main", "zvk://localhost/index.html"}, app_,
                            shell::Reply(command, [answer](shell::ReplyOutcome outcome) {
                              if (!answer->has_value()) *answer = std::move(outcome);
                            })};
    Outcome outcome;
    outcome.handled = dispatch_desktop_command(call);
    outcome.reply = *answer;
    return outcome;
  }

 private:
  shell::headless::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::RunningApp> running_;
  shell::App app_;
};

}  // namespace zvk::testing

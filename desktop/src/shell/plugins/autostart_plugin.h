/*
 * Declares the plug-in that turns start at login on and off and reports its state, keeping the
 * construction arguments for each entry.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/backend.h"
#include "shell/plugin.h"
#include "support/result.h"

namespace zvk::shell {

// Start at login with the given launch arguments.
class AutostartPlugin : public Plugin {
 public:
  explicit AutostartPlugin(std::vector<std::string> launch_args);
  std::string_view name() const override { return "autostart"; }
  Status initialize(App& app, const nlohmann::json& config) override;
  Status enable();
  Status disable();
  Result<bool> is_enabled();
  const std::vector<std::string>& launch_args() const { return args_; }

 private:
  AutostartEntry entry() const;
  // Set by initialize; entry() reads it.
  App app_;
  std::vector<std::string> args_;
};

}  // namespace zvk::shell

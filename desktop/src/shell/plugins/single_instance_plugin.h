#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/plugin.h"

namespace zvk::shell {

// Single instance: a second start hands its arguments and working folder to the first one, whose
// callback runs on the main thread; the second process ends with exit code 0 before its loop runs.
class SingleInstancePlugin : public Plugin {
 public:
  using Callback = std::function<void(App, std::vector<std::string> args, std::string working_dir)>;
  explicit SingleInstancePlugin(Callback callback);
  std::string_view name() const override { return "single-instance"; }
  Status initialize(App& app, const nlohmann::json& config) override;
  void on_second_instance(App& app, const std::vector<std::string>& args,
                          const std::string& working_dir) override;

 private:
  Callback callback_;
};

}  // namespace zvk::shell

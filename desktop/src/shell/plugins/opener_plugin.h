#pragma once

#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/plugin.h"

namespace zvk::shell {

// Opening URLs with the system. The link-click page script is not offered.
class OpenerPlugin : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  Status initialize(App& app, const nlohmann::json& config) override;
  Status open_url(const std::string& url);  // any thread

 private:
  App app_;
};

}  // namespace zvk::shell

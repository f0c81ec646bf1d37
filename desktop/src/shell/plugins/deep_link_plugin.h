#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/plugin.h"
#include "support/result.h"

namespace zvk::shell {

// Deep links for the schemes of the configuration ({"desktop": {"schemes": [...]}}): the links present
// at start (arguments of the configured schemes) and the event "deep-link://new-url" whose payload is a
// JSON array of URL texts.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";
class DeepLinkPlugin : public Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
  Status initialize(App& app, const nlohmann::json& config) override;
  // The start arguments whose scheme is a configured one; none when there are none.
  Result<std::optional<std::vector<std::string>>> current_links() const;
  const std::vector<std::string>& schemes() const { return schemes_; }
  void on_deep_links(App& app, const std::vector<std::string>& urls) override;  // emits the event

 private:
  App app_;
  std::vector<std::string> schemes_;
  std::vector<std::string> start_links_;
};

}  // namespace zvk::shell

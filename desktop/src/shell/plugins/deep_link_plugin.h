#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/plugin.h"
#include "support/result.h"
#include "support/url.h"

namespace zvk::shell {

// A link of one of `schemes`: the text trimmed of white space (the Unicode White_Space set, as the client
// trims every text) that parses as an absolute URL whose scheme is one of them (the parser lower-cases a
// scheme written in capitals). `text` views the given text.
struct DeepLink {
  std::string_view text;
  Url url;
};
std::optional<DeepLink> read_deep_link(std::string_view text, const std::vector<std::string>& schemes);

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

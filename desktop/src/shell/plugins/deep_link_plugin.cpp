#include "shell/plugins/deep_link_plugin.h"

#include "support/json_writer.h"
#include "support/text.h"
#include "support/url.h"

namespace zvk::shell {

namespace {

// What a link is trimmed of: blanks and line ends, not every white space character.
constexpr std::string_view kLinkPadding = " \t\n\r";

bool has_scheme(const std::vector<std::string>& schemes, std::string_view text) {
  auto url = Url::parse(trim_any_of(text, kLinkPadding));
  if (!url) return false;
  for (const auto& s : schemes) {
    if (url->scheme() == s) return true;
  }
  return false;
}

}  // namespace

Status DeepLinkPlugin::initialize(App& app, const nlohmann::json& config) {
  app_ = app;
  schemes_.clear();
  if (config.is_object()) {
    auto desktop = config.find("desktop");
    if (desktop != config.end() && desktop->is_object()) {
      auto schemes = desktop->find("schemes");
      if (schemes != desktop->end() && schemes->is_array()) {
        for (const auto& s : *schemes) {
          if (s.is_string()) schemes_.push_back(s.get<std::string>());
        }
      }
    }
  }
  const auto& args = app.args();
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (has_scheme(schemes_, args[i]))
      start_links_.push_back(std::string(trim_any_of(args[i], kLinkPadding)));
  }
  return {};
}

Result<std::optional<std::vector<std::string>>> DeepLinkPlugin::current_links() const {
  if (start_links_.empty()) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(start_links_);
}

void DeepLinkPlugin::on_deep_links(App&, const std::vector<std::string>& urls) {
  nlohmann::json payload = nlohmann::json::array();
  for (const auto& u : urls) {
    if (has_scheme(schemes_, u)) payload.push_back(std::string(trim_any_of(u, kLinkPadding)));
  }
  if (payload.empty()) return;
  app_.emit(std::string(kDeepLinkEvent), write_json_replacing_invalid_utf8(payload));
}

}  // namespace zvk::shell

/*
 * Reads the configured link schemes and filters URLs by them. initialize collects the start
 * arguments that are deep links, and later matching URLs reach the page as one event.
 */
#include "shell/plugins/deep_link_plugin.h"

#include "support/json_writer.h"
#include "support/text.h"

namespace zvk::shell {

std::optional<DeepLink> read_deep_link(std::string_view text, const std::vector<std::string>& schemes) {
  const std::string_view trimmed = trim_white_space(text);
  auto url = Url::parse(trimmed);
  if (!url) return std::nullopt;
  for (const auto& scheme : schemes) {
    // text views the caller's string, so callers copy it into a std::string before keeping it.
    if (url->scheme() == scheme) return DeepLink{trimmed, std::move(*url)};
  }
  return std::nullopt;
}

Status DeepLinkPlugin::initialize(App& app, const nlohmann::json& config) {
  app_ = app;
  // Cleared so a repeated initialize does not add to earlier schemes; entries that are not strings
  // are skipped.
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
  // Starts at 1 to skip argument 0, the program itself.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (auto link = read_deep_link(args[i], schemes_)) start_links_.push_back(std::string(link->text));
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
    if (auto link = read_deep_link(u, schemes_)) payload.push_back(std::string(link->text));
  }
  if (payload.empty()) return;
  app_.emit(std::string(kDeepLinkEvent), write_json_replacing_invalid_utf8(payload));
}

}  // namespace zvk::shell

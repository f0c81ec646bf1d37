/*
 * Builds the application context from its texts: the configuration with identity, version and
 * plug-in settings, the command authority, the embedded pages and the default window icon.
 * build_app_context feeds in the built-in texts and ends the process with the fatal start code if
 * any step fails. try_build_app_context returns the error instead of exiting. Equality compares
 * authorities by a per-command description of their grants.
 */
#include "context/app_context.h"

#include <cstdlib>

#include "context/command_grants.h"
#include "context/update_key.h"
#include "context/window_icon.h"
#include "support/console.h"
#include "support/semantic_version.h"

namespace zvk {
namespace {

std::map<std::string, nlohmann::json> plugin_settings(std::string_view web_origin, std::string_view pubkey) {
  // The update endpoint is the web origin and the endpoint path joined as plain text, with no URL
  // joining.
  std::string endpoint(web_origin);
  endpoint.append(kUpdateEndpointPath);
  std::map<std::string, nlohmann::json> plugins;
  plugins["deep-link"] = {{"desktop", {{"schemes", {std::string(kDeepLinkScheme)}}}}};
  plugins["updater"] = {
      {"endpoints", nlohmann::json::array({endpoint})},
      {"pubkey", std::string(pubkey)},
      {"windows", {{"installMode", std::string(kUpdateInstallMode)}}},
  };
  return plugins;
}

}  // namespace

bool same_command_grants(const shell::Authority& a, const shell::Authority& b) {
  // Each grant is described as "local" or "remote <context>", followed by its windows and webviews
  // and ended with ";". Two authorities therefore match only when every desktop command has the
  // same grants in the same order.
  const auto describe = [](const shell::Authority& authority, std::string_view command) {
    std::string text;
    for (const auto& grant : authority.grants_of(command)) {
      text += grant.context.is_local() ? "local" : "remote " + grant.context.remote->text();
      for (const auto& w : grant.windows)
        text += " window " + w.text();
      for (const auto& v : grant.webviews)
        text += " webview " + v.text();
      text += ";";
    }
    return text;
  };
  // Only commands in kDesktopCommands are compared; grants for any other command do not affect
  // equality.
  for (std::string_view command : kDesktopCommands) {
    if (describe(a, command) != describe(b, command)) return false;
  }
  return true;
}

bool operator==(const AppContext& a, const AppContext& b) {
  return a.config == b.config && a.pages == b.pages && a.default_window_icon == b.default_window_icon &&
         same_command_grants(a.authority, b.authority);
}

ContextTexts builtin_context_texts() {
  return ContextTexts{
      .version = kVersionText,
      .web_origin = kBuiltinWebOrigin,
      .window_pattern = kMainWindowLabel,
      .update_public_key = update_public_key(),
  };
}

Result<AppContext> try_build_app_context(const ContextTexts& texts, EmbeddedPages pages) {
  // The configuration: identity, a version that parses, the plug-in settings.
  AppConfig config;
  config.product_name = std::string(kProductName);
  // The parse only validates the version; the text as given is what gets stored.
  ZVK_TRY(parse_semantic_version(texts.version));
  config.version = std::string(texts.version);
  config.identifier = std::string(kIdentifier);
  config.plugins = plugin_settings(texts.web_origin, texts.update_public_key);

  // The grants: the access manifests, the desktop commands' resolved grants and the authority over them.
  ZVK_TRY_ASSIGN(auto authority, build_command_authority(texts.web_origin, texts.window_pattern));

  // The assembly, in the context's member order.
  const auto icon = default_window_icon();
  return AppContext{
      .config = std::move(config),
      .pages = std::move(pages),
      .default_window_icon = std::vector<std::uint8_t>(icon.begin(), icon.end()),
      .authority = std::move(authority),
  };
}

AppContext build_app_context(EmbeddedPages pages) {
  auto context = try_build_app_context(builtin_context_texts(), std::move(pages));
  if (!context.ok()) {
    report_app_context_failure(context.error());
    // std::_Exit ends the process at once after the report, without running atexit handlers or
    // static destructors.
    std::_Exit(kFatalStartExitCode);
  }
  return std::move(context).value();
}

void report_app_context_failure(const Error& error) {
  write_stderr("ZVK Quorvel: fatal error: unable to build the application context: " + error.sentence() +
               "\n");
}

}  // namespace zvk

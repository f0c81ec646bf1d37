/*
 * Converts the application context into the shell's own context, moving out identity, authority,
 * icon and plug-in settings and wrapping the pages in an asset resolver.
 */
#include "context/shell_context.h"

#include <memory>

#include "context/window_icon.h"
#include "support/console.h"

namespace zvk {

shell::ShellContext make_shell_context(AppContext context, std::vector<std::string> args) {
  shell::ShellContext out;
  out.identifier = context.config.identifier;
  out.product_name = context.config.product_name;
  out.version = context.config.version;
  out.authority = std::move(context.authority);

  // Shared, so every copy of the resolver uses one set of pages that lives as long as any copy.
  auto pages = std::make_shared<const EmbeddedPages>(std::move(context.pages));
  out.assets = [pages](std::string_view path) -> std::optional<shell::Asset> {
    // Adds a missing leading slash: "main.js" becomes "/main.js", and an empty path becomes "/",
    // which serve answers with "/index.html".
    std::string request = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
    auto served = pages->serve(request);
    if (!served) return std::nullopt;
    if (!served->ok()) {
      // Only a damaged build gets here; the page is then answered as missing.
      write_stderr("ZVK Quorvel: " + served->error().sentence() + "\n");
      return std::nullopt;
    }
    shell::Asset asset;
    asset.mime_type = std::move((*served)->content_type);
    asset.bytes.assign((*served)->body.begin(), (*served)->body.end());
    return asset;
  };

  out.default_window_icon.width = kWindowIconSize;
  out.default_window_icon.height = kWindowIconSize;
  out.default_window_icon.rgba = std::move(context.default_window_icon);
  out.plugin_config = std::move(context.config.plugins);
  out.args = std::move(args);
  return out;
}

}  // namespace zvk

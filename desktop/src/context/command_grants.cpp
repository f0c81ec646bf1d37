/*
 * Builds the shell's authority for the desktop client. access_manifests describes every
 * permission: the app's one permission covering all desktop commands, plus an allow and a deny
 * permission for each catalogue command. resolve_command_grants gives each desktop command a local
 * and a remote grant, both limited to the window pattern. build_command_authority resolves the
 * grants first, so a pattern that does not parse returns its error before any manifest is built,
 * then hands both maps to shell::Authority.
 */
#include "context/command_grants.h"

namespace zvk {
namespace {

// The shell's own commands, by manifest: every one gets "allow-" and "deny-" permissions, and the
// manifest a default set. They stay in the authority so that a grant could name them; none does.
struct CatalogueEntry {
  // Key of the manifest in the returned map, and the source of each command's plug-in name.
  std::string_view manifest;
  std::vector<std::string_view> commands;
  // Subset of commands whose allow permission goes into the manifest's default set; an empty list
  // leaves the default set empty.
  std::vector<std::string_view> defaults;
};

std::vector<CatalogueEntry> shell_catalogue() {
  return {
      {"core:app",
       {"version", "name", "identifier", "default_window_icon", "app_show", "app_hide"},
       {"version", "name", "identifier"}},
      {"core:event", {"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten", "emit", "emit_to"}},
      {"core:path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "basename"},
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "basename"}},
      {"core:window",
       {"get_all_windows", "create", "show", "hide", "close", "destroy", "set_title", "title", "set_focus",
        "maximize", "unmaximize", "minimize", "unminimize", "is_maximized", "is_visible", "set_theme"},
       {"get_all_windows", "title", "is_maximized", "is_visible"}},
      {"core:webview", {"create_webview", "webview_close", "set_webview_focus", "reparent"}, {}},
      {"core:tray", {"new", "set_icon", "set_menu", "set_tooltip", "set_visible"}, {}},
      {"core:menu", {"new", "append", "set_checked", "is_checked", "set_enabled", "popup"}, {}},
      {"opener", {"open_url", "open_path", "reveal_item_in_dir"}, {"open_url"}},
      {"deep-link", {"get_current", "register", "unregister", "is_registered"}, {"get_current"}},
      {"notification",
       {"notify", "request_permission", "is_permission_granted"},
       {"notify", "request_permission", "is_permission_granted"}},
      {"autostart", {"enable", "disable", "is_enabled"}, {"enable", "disable", "is_enabled"}},
      {"window-state",
       {"save_window_state", "restore_state", "filename"},
       {"save_window_state", "restore_state", "filename"}},
      {"single-instance", {}, {}},
      {"updater",
       {"check", "download", "install", "download_and_install"},
       {"check", "download_and_install"}},
  };
}

// Wire name of a catalogue command: a "core:" prefix is dropped, so ("core:window", "set_title")
// gives "plugin:window|set_title" and ("opener", "open_url") gives "plugin:opener|open_url"; the
// underscore stays.
std::string catalogue_command(std::string_view manifest, std::string_view command) {
  std::string manifest_name(manifest);
  if (manifest_name.starts_with("core:")) manifest_name = manifest_name.substr(5);
  return "plugin:" + manifest_name + "|" + std::string(command);
}

}  // namespace

std::map<std::string, shell::AccessManifest> access_manifests() {
  std::map<std::string, shell::AccessManifest> manifests;

  shell::Permission desktop;
  desktop.identifier = std::string(kDesktopCommandsPermission);
  desktop.allowed_commands.assign(kDesktopCommands.begin(), kDesktopCommands.end());
  shell::AccessManifest app;
  app.permissions.emplace(desktop.identifier, std::move(desktop));
  manifests.emplace(std::string(shell::kAppManifest), std::move(app));

  for (const auto& entry : shell_catalogue()) {
    shell::AccessManifest manifest;
    for (std::string_view command : entry.commands) {
      for (const bool allow : {true, false}) {
        shell::Permission permission;
        // Identifiers put dashes for underscores: "emit_to" yields "allow-emit-to" and
        // "deny-emit-to", while the listed command keeps "emit_to".
        permission.identifier = std::string(allow ? "allow-" : "deny-") + std::string(command);
        for (char& c : permission.identifier) {
          if (c == '_') c = '-';
        }
        auto& list = allow ? permission.allowed_commands : permission.denied_commands;
        list.push_back(catalogue_command(entry.manifest, command));
        // emplace leaves an existing entry in place, so a repeated identifier within one manifest
        // keeps its first permission.
        manifest.permissions.emplace(permission.identifier, std::move(permission));
      }
    }
    for (std::string_view command : entry.defaults) {
      // Built with the same dash rule as the allow permissions above, so each default names an
      // "allow-" identifier the manifest already holds.
      std::string identifier = "allow-" + std::string(command);
      for (char& c : identifier) {
        if (c == '_') c = '-';
      }
      manifest.default_permissions.push_back(std::move(identifier));
    }
    // An entry with no commands, such as "single-instance", still gets an empty manifest.
    manifests.emplace(std::string(entry.manifest), std::move(manifest));
  }
  return manifests;
}

Result<std::map<std::string, std::vector<shell::ResolvedGrant>>> resolve_command_grants(
    std::string_view web_origin, std::string_view window_pattern) {
  std::map<std::string, std::vector<shell::ResolvedGrant>> grants;
  for (std::string_view command : kDesktopCommands) {
    // Each grant parses its own window pattern, and the remote one the origin's URL pattern.
    shell::ResolvedGrant local;
    // Parsed anew for every command and every grant; the first parse failure returns its error
    // from the whole call.
    ZVK_TRY_ASSIGN(auto local_window, shell::GlobPattern::parse(window_pattern));
    local.windows.push_back(std::move(local_window));

    shell::ResolvedGrant remote;
    ZVK_TRY_ASSIGN(auto remote_window, shell::GlobPattern::parse(window_pattern));
    remote.windows.push_back(std::move(remote_window));
    ZVK_TRY_ASSIGN(auto pattern, shell::UrlPattern::parse(web_origin));
    // Only the remote grant sets a remote URL pattern; the local grant keeps its default context.
    remote.context.remote = std::move(pattern);

    // operator[] creates the command's list; the local grant goes in first, then the remote one.
    auto& list = grants[std::string(command)];
    list.push_back(std::move(local));
    list.push_back(std::move(remote));
  }
  return grants;
}

Result<shell::Authority> build_command_authority(std::string_view web_origin,
                                                 std::string_view window_pattern) {
  ZVK_TRY_ASSIGN(auto grants, resolve_command_grants(web_origin, window_pattern));
  return shell::Authority(access_manifests(), std::move(grants));
}

}  // namespace zvk

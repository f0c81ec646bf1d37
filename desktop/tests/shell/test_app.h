/*
 * Builds a headless shell application for tests. TestApp owns a temporary directory holding config
 * and data folders, a manual clock shared with the runtime and, once built, the running app and a
 * raw pointer to its headless backend. context() fills a ShellContext whose authority grants the
 * given commands to window "main" both from local pages and from one web origin, next to a
 * notification plugin manifest whose default permission allows notify. build must run before app,
 * backend or main_window are used.
 */
#pragma once

// A headless application for the shell's tests: folders in a fresh temporary directory, the manual
// clock, and the client's grant shape (command "cmd" for window "main", local pages and one https
// origin).

#include <filesystem>
#include <memory>
#include <string>

#include "shell/headless/headless_backend.h"
#include "shell/headless/manual_time.h"
#include "shell/plugins/plugins.h"
#include "shell/shell.h"

#include "../support/test_dir.h"

namespace zvk::shell::testing {

// The folders of a test application inside `root`.
inline std::filesystem::path with_app_folders(const std::filesystem::path& root) {
  // create_directories does nothing for a folder that already exists, and root comes back
  // unchanged so the call can initialise a member directly.
  std::filesystem::create_directories(root / "config");
  std::filesystem::create_directories(root / "data");
  return root;
}

// A grant without `remote` leaves the context's remote unset, which is the shape client_authority
// uses for local pages; every pattern must parse, because value() is taken without a check.
inline ResolvedGrant grant(std::optional<std::string> remote, std::vector<std::string> windows) {
  ResolvedGrant g;
  if (remote) g.context.remote = UrlPattern::parse(*remote).value();
  for (auto& w : windows)
    g.windows.push_back(GlobPattern::parse(w).value());
  return g;
}

// Two manifests are built: the app's, with one permission listing `commands`, and a notification
// plugin whose only permission is also its default. Each command then gets two grants for window
// "main", one with no remote and one for `web_origin`, so a command listed twice just rewrites the
// same entry.
inline Authority client_authority(const std::vector<std::string>& commands,
                                  const std::string& web_origin = "https://app.example.com") {
  AccessManifest app;
  Permission p;
  p.identifier = "desktop-commands";
  p.allowed_commands = commands;
  app.permissions.emplace(p.identifier, p);
  AccessManifest plugin;
  Permission notify;
  notify.identifier = "allow-notify";
  notify.allowed_commands = {"plugin:notification|notify"};
  plugin.permissions.emplace(notify.identifier, notify);
  plugin.default_permissions = {"allow-notify"};
  std::map<std::string, AccessManifest> manifests;
  manifests.emplace(std::string(kAppManifest), app);
  manifests.emplace("notification", plugin);
  std::map<std::string, std::vector<ResolvedGrant>> allowed;
  for (const auto& c : commands)
    allowed[c] = {grant(std::nullopt, {"main"}), grant(web_origin, {"main"})};
  return Authority(std::move(manifests), std::move(allowed));
}

struct TestApp {
  zvk::test::TestDir folder;
  // Initialised from `folder`, which works only because `folder` is declared first and so is
  // constructed first.
  std::filesystem::path dir = with_app_folders(folder.path());
  // Shared, so a test can advance the clock that the runtime reads.
  std::shared_ptr<headless::ManualTime> time = std::make_shared<headless::ManualTime>();
  // Ownership moves into the builder in build; the pointer is only valid while `running` lives.
  headless::HeadlessBackend* backend = nullptr;
  std::unique_ptr<RunningApp> running;
  App app;

  // Releases the running app first; by the default reverse order, `app` would otherwise be
  // destroyed before it.
  ~TestApp() { running.reset(); }

  ShellContext context(std::vector<std::string> commands = {"cmd"}) {
    ShellContext c;
    c.identifier = "com.example.test";
    c.product_name = "Test";
    c.version = "1.0.0";
    c.authority = client_authority(commands);
    c.args = {"/usr/bin/test-app"};
    c.paths = Paths{dir / "config", dir / "data", "/usr/bin/test-app"};
    c.runtime.time = time;
    c.runtime.async_threads = 2;
    c.runtime.blocking_threads = 2;
    return c;
  }

  // ASSERT_TRUE returns early from this void method on failure, leaving `running` null and `app`
  // default.
  void build(AppBuilder builder, ShellContext c) {
    auto owned = std::make_unique<headless::HeadlessBackend>();
    backend = owned.get();
    auto built = builder.build(std::move(c), std::move(owned));
    ASSERT_TRUE(built.ok()) << built.error().sentence();
    running = std::move(built).value();
    app = running->handle();
  }
  void build(AppBuilder builder = AppBuilder()) { build(std::move(builder), context()); }

  // Opens index.html from local pages in a window named "main", the one window the grants cover;
  // on failure it records a non-fatal failure and returns nullptr.
  std::shared_ptr<Window> main_window() {
    auto w = WindowBuilder(app, "main", local_page_url("index.html")).build();
    EXPECT_TRUE(w.ok());
    return w.ok() ? *w : nullptr;
  }
};

}  // namespace zvk::shell::testing

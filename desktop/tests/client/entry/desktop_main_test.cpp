/*
 * Tests the assembled desktop client on the headless backend. ClientAssembly points HOME and the
 * XDG folders into a fresh test folder, clears the web and API URL overrides and sends HTTPS
 * through a refusing loopback proxy. run_client then runs the real shell with a step that fires
 * once the app is idle, then exits it. The tests check the registered plug-ins and their settings,
 * and which callers may use desktop_bootstrap. They also check two desktop_main paths that end the
 * process.
 */
#include "client/entry/desktop_main.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "context/builtin_origins.h"
#include "context/static_config.h"
#include "context/update_key.h"
#include "shell/headless/headless_backend.h"
#include "shell/local_scheme.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "support/scoped_env.h"
#include "support/test_dir.h"

namespace zvk {
namespace {

namespace fs = std::filesystem;
using shell::headless::HeadlessBackend;

class ClientAssembly : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(home_.empty());
    env_.set("HOME", home_.string())
        .set("XDG_CONFIG_HOME", (home_ / "config").string())
        .set("XDG_DATA_HOME", (home_ / "data").string())
        .set("ZVK_DESKTOP_WEB_URL", std::nullopt)
        .set("ZVK_DESKTOP_API_URL", std::nullopt)
        // The set-up's engine host asks the built-in web origin for its engine: a proxy on loopback
        // that refuses every connection keeps that request on this machine.
        .set("https_proxy", "http://127.0.0.1:9")
        .set("HTTPS_PROXY", "http://127.0.0.1:9");
  }

  // Runs the client's shell on the headless backend; `step` runs once the set-up has settled.
  shell::RunOutcome run_client(const std::function<void(shell::App, HeadlessBackend&)>& step) {
    // The setup hook is wrapped only to capture the App handle for the step; the original setup
    // still runs, and its result is returned.
    ClientHooks hooks = client_hooks();
    shell::App app;
    auto setup = hooks.setup;
    hooks.setup = [&app, setup](shell::App a) {
      app = a;
      return setup(a);
    };
    HeadlessBackend* backend = nullptr;
    // The factory records the backend it makes and queues the step on that backend's idle
    // callback, then exits with 0 after the step has run.
    const BackendFactory factory = [&](const std::string&) {
      auto made = std::make_unique<HeadlessBackend>();
      backend = made.get();
      made->when_idle([&] {
        step(app, *backend);
        app.exit(0);
      });
      return made;
    };
    return build_and_run_shell(assemble_client(hooks), build_context_on_context_thread(), {"zvk-quorvel"},
                               factory, hooks.run_event);
  }

  // folder_ is declared before home_, so the folder exists before home_ reads its path.
  test::TestDir folder_;
  fs::path home_ = folder_.path();
  testing::ScopedEnv env_;
};

// The plug-in names are compared in order, so reordering the registrations fails here. The updater
// uses passive install mode and the built-in endpoint and key, and autostart launches with
// --autostart.
TEST_F(ClientAssembly, RegistersTheSevenShellPluginsInOrderWithTheirSettings) {
  const auto outcome = run_client([](shell::App app, HeadlessBackend&) {
    std::vector<std::string> names;
    for (shell::Plugin* p : app.plugins())
      names.emplace_back(p->name());
    EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "opener", "deep-link", "notification",
                                               "autostart", "updater", "window-state"}));
    ASSERT_NE(app.plugin<shell::UpdaterPlugin>(), nullptr);
    const shell::UpdaterSettings& updater = app.plugin<shell::UpdaterPlugin>()->settings();
    EXPECT_EQ(updater.endpoints, std::vector<std::string>{builtin_update_endpoint()});
    EXPECT_EQ(updater.pubkey, std::string(update_public_key()));
    EXPECT_EQ(updater.install_mode, "passive");
    EXPECT_FALSE(updater.dangerous_insecure_transport);
    ASSERT_NE(app.plugin<shell::AutostartPlugin>(), nullptr);
    EXPECT_EQ(app.plugin<shell::AutostartPlugin>()->launch_args(), std::vector<std::string>{"--autostart"});
    ASSERT_NE(app.plugin<shell::DeepLinkPlugin>(), nullptr);
    EXPECT_EQ(app.plugin<shell::DeepLinkPlugin>()->schemes(), std::vector<std::string>{"zvk-quorvel"});
    EXPECT_EQ(app.identifier(), "com.zvkquorvel.desktop");
  });
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_FALSE(outcome.restart);
}

// Each case sends a page call from window main with the given page URL. It pumps the backend so
// the reply arrives, then looks the reply up by id. Only the start page and the built-in web
// origin may call desktop_bootstrap, and a plug-in command is refused even from the start page.
TEST_F(ClientAssembly, TheStartPageInMainGetsItsBootstrapAndOtherCallersAreRefused) {
  const std::string start_page = shell::local_page_url("index.html");
  run_client([&](shell::App, HeadlessBackend& backend) {
    auto main = backend.window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->attributes.url, start_page);

    // The embedded page is what the local scheme serves.
    auto page = backend.assets("index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->mime_type, "text/html");
    const std::string html(page->bytes.begin(), page->bytes.end());
    EXPECT_NE(html.find("Opening ZVK Quorvel..."), std::string::npos);

    struct Case {
      const char* name;
      std::string url;
      std::string command;
      bool allowed;
    };
    const Case cases[] = {
        {"start page", start_page, "desktop_bootstrap", true},
        {"web origin", std::string(kBuiltinWebOrigin) + "/trade", "desktop_bootstrap", true},
        {"foreign page", "https://example.com/", "desktop_bootstrap", false},
        {"plug-in command", start_page, "plugin:opener|open_url", false},
    };
    for (const auto& c : cases) {
      const std::string id = backend.page_call("main", c.url, c.command);
      backend.pump();
      ASSERT_TRUE(main->replies.contains(id)) << c.name;
      const auto& reply = main->replies.at(id);
      EXPECT_EQ(reply.ok, c.allowed) << c.name;
      if (c.allowed) {
        // With no URL override set, every allowed caller gets webUrl as the built-in origin
        // followed by /trade.
        const auto info = nlohmann::json::parse(reply.success_json);
        EXPECT_EQ(info.at("webUrl"), std::string(kBuiltinWebOrigin) + "/trade") << c.name;
        EXPECT_EQ(info.at("platform"), "windows") << c.name;
      } else {
        EXPECT_EQ(reply.failure, shell::refusal_text(c.command)) << c.name;
      }
    }
  });
}

TEST(ClientAssemblyDeathTest, AShellThatCannotBeBuiltEndsTheProcessWith101) {
  // The threadsafe style re-runs the test binary to run the death test's statement in a fresh
  // child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A factory that returns no backend makes the build fail; the process must end with code 101 and
  // print the stated message.
  EXPECT_EXIT(
      {
        ClientHooks hooks = client_hooks();
        build_and_run_shell(
            assemble_client(hooks), build_context_on_context_thread(), {"zvk-quorvel"},
            [](const std::string&) { return std::unique_ptr<shell::Backend>(); }, hooks.run_event);
      },
      ::testing::ExitedWithCode(101),
      "error while running ZVK Quorvel desktop app: The shell has no backend");
}

TEST(ClientAssemblyDeathTest, TheSupervisorFlagNeverBuildsAShell) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char program[] = "zvk-quorvel";
  char flag[] = "--zvk-crash-supervisor";
  char* argv[] = {program, flag, nullptr};
  // The factory prints a line and exits with 7 if it is ever called. Exit code 1 with only the
  // supervisor message therefore shows that no backend was made. The flag alone lacks the
  // supervisor's other arguments.
  EXPECT_EXIT(desktop_main(2, argv,
                           [](const std::string&) -> std::unique_ptr<shell::Backend> {
                             std::fputs("a backend was made\n", stderr);
                             std::_Exit(7);
                           }),
              ::testing::ExitedWithCode(1),
              "^ZVK Quorvel crash supervisor failed: Desktop crash supervisor arguments are incomplete\n$");
}

}  // namespace
}  // namespace zvk

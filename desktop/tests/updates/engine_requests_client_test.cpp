// The engine's requests served by the client's own settings and update operations: a real Node engine
// asks, the settings file, the tray menu and the open page change as with the page's settings command,
// and the update check goes to a local HTTPS server.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../engine/engine_test_support.h"
#include "client/entry/engine_request_services.h"
#include "client/entry/setup_desktop_app.h"
#include "client/state/desktop_state.h"
#include "client/tray/tray_icon.h"
#include "client/tray/tray_menu.h"
#include "context/app_context.h"
#include "engine/engine.h"
#include "shell/app_builder.h"
#include "shell/headless/headless_backend.h"
#include "shell/plugins/plugins.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "shell/runtime.h"
#include "shell/tray.h"
#include "shell/window.h"
#include "update_harness.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;
using testing::EventSink;
using testing::ScopedEnv;

// A headless client with the updater and start-at-login plug-ins, window "main", the tray, DesktopState
// with its settings listeners and the engine's services, and an engine host running the Node fixture
// from an installed bundle. Its loop runs on the test's thread while a driver thread does the test.
class EngineClient {
 public:
  // When any step fails it records the failure and returns with `running_` empty, so `drive` then
  // does nothing.
  explicit EngineClient(const std::string& variant) {
    std::filesystem::create_directories(dir_.path() / "config");
    std::filesystem::create_symlink(ZVK_TEST_NODE, dir_.path() / "zvk-node");
    // Points the engine at the folder the next line fills with the chosen variant of the bundle.
    env_.set("ZVK_DESKTOP_ENGINE_DIR", (dir_.path() / "engine").string());
    testing::ClientFolder::install_bundle(dir_.path() / "engine", variant);

    auto backend = std::make_unique<shell::headless::HeadlessBackend>();
    // The raw pointer is kept before `build` takes ownership; it stays valid while `running_`
    // lives.
    backend_ = backend.get();
    shell::ShellContext context;
    context.identifier = "com.zvkquorvel.desktop";
    context.product_name = "ZVK Quorvel";
    // This version goes into the update check's path: with the target below the server sees
    // "/api/desktop-updates/windows/x86_64/2026.10.12", which the first test counts.
    context.version = "2026.10.12";
    context.args = {"zvk-quorvel"};
    context.default_window_icon.width = 32;
    context.default_window_icon.height = 32;
    // 32 × 32 pixels × 4 bytes of RGBA = 4096 bytes, all 0x80.
    context.default_window_icon.rgba.assign(std::size_t{32} * 32 * 4, 0x80);
    context.paths = shell::Paths{dir_.path() / "config", dir_.path() / "local", dir_.path() / "zvk-quorvel"};
    auto app_context = try_build_app_context(builtin_context_texts(), {});
    if (!app_context) {
      ADD_FAILURE() << app_context.error().sentence();
      return;
    }
    // `at` throws when the built-in config has no "updater" entry.
    context.plugin_config["updater"] = app_context->config.plugins.at("updater");
    shell::UpdaterTransport transport;
    // The client trusts the test certificate, so the local HTTPS servers are accepted.
    transport.ca_certificates = testing::read_test_file(testing::cert_dir() / "cert.pem");
    transport.connect_timeout = 5s;
    transport.low_speed = {1, 2s};
    auto built =
        shell::AppBuilder()
            .plugin(std::make_unique<shell::AutostartPlugin>(std::vector<std::string>{"--autostart"}))
            .plugin(std::make_unique<shell::UpdaterPlugin>(shell::UpdaterTarget{"windows", "x86_64", "nsis"},
                                                           transport, nullptr))
            .build(std::move(context), std::move(backend));
    if (!built) {
      ADD_FAILURE() << built.error().sentence();
      return;
    }
    running_ = std::move(built).value();
    app_ = running_->handle();

    register_desktop_state(app_, std::make_shared<DesktopState>(DesktopSettings{}, false));
    register_desktop_settings_listeners(app_);
    // The window's path "/trade" is what the settings file later holds as "lastRoute".
    auto window = shell::WindowBuilder(app_, "main", "http://127.0.0.1:9/trade").build();
    EXPECT_TRUE(window.ok()) << window.error().sentence();
    auto tray = create_tray(app_, desktop_state(app_).value_or(nullptr));
    EXPECT_TRUE(tray.ok()) << tray.error().sentence();
    // The engine's own web origin answers nothing: it runs the installed bundle.
    auto host = create_engine_host(app_, "http://127.0.0.1:9", "http://127.0.0.1:9",
                                   desktop_services_for_engine(app_));
    if (!host) {
      ADD_FAILURE() << host.error().sentence();
      return;
    }
    start_engine_host(*host);
    manage_engine_host(app_, *host);
  }

  // Runs `steps` on a thread of its own while the loop runs here; then stops the engine and the loop.
  void drive(const std::function<void()>& steps) {
    if (!running_) return;
    // The driver captures by reference and outlives nothing here, since it is joined below. A
    // failed ASSERT inside `steps` only returns from `steps`, so the engine is still stopped and
    // the loop still exits, and `run` returns.
    std::thread driver([&] {
      steps();
      stop_desktop_engine(app_);
      app_.exit(0);
    });
    (void)running_->run();
    driver.join();
    // Resetting after the join tears the app down on the test's thread once no other thread uses
    // it.
    running_.reset();
  }

  const shell::App& app() const { return app_; }
  std::filesystem::path settings_path() const { return dir_.path() / "config" / "desktop-settings.json"; }

  // Reads on the main thread, as the records must be.
  template <typename F>
  auto on_main(F job) {
    return app_.runtime().run_on_main(std::move(job));
  }
  std::vector<std::string> page_scripts() {
    auto scripts = on_main([this] { return backend_->window("main")->scripts; });
    // An empty list stands for a job that could not run on the main thread.
    return scripts ? *scripts : std::vector<std::string>{};
  }
  bool autostart_enabled() {
    auto enabled = on_main([this] { return !backend_->autostart_entries.empty(); });
    return enabled && *enabled;
  }
  // "checked/enabled" of a tray check item, as the menu on the tray icon now holds it.
  std::string tray_item(std::string_view id) {
    auto tray = app_.tray_by_id(kMainTrayId);
    if (!tray || !tray->menu()) return "<no menu>";
    auto item = tray->menu()->item(id);
    if (!item) return "<no item>";
    auto checked = item->is_checked();
    auto enabled = item->is_enabled();
    // Either state being unreadable reads as "<gone>".
    if (!checked || !enabled) return "<gone>";
    return std::string(*checked ? "checked" : "unchecked") + "/" + (*enabled ? "enabled" : "disabled");
  }

 private:
  test::TestDir dir_;
  ScopedEnv env_;
  shell::headless::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::RunningApp> running_;
  shell::App app_;
};

// Events without an "event" key compare as "" and are dropped.
std::vector<nlohmann::json> replies_in(const std::vector<nlohmann::json>& events) {
  std::vector<nlohmann::json> out;
  for (const auto& e : events)
    if (e.value("event", "") == "reply") out.push_back(e["reply"]);
  return out;
}

// With no `params` the line has no "params" key at all; passing "null" sends an explicit JSON
// null. The "none" request's reply shows a missing patch is refused like a null one.
std::string request(const std::string& id, const std::string& method, const char* params = nullptr) {
  nlohmann::json line = {{"type", "request"}, {"id", id}, {"method", method}};
  if (params) line["params"] = nlohmann::json::parse(params);
  return line.dump();
}

TEST(EngineRequestsClientTest, TheEngineReadsAndChangesTheSettingsAndChecksForUpdates) {
  test::TlsTestServer server(testing::cert_dir(), [](const test::TlsRequest& r) {
    // Any path other than the update check's gets a 404. The check itself gets version 2026.10.13,
    // newer than the client's 2026.10.12, for the "windows-x86_64" key that matches the target.
    if (r.target().rfind("/api/desktop-updates/", 0) != 0) return test::http_response(404, "Not Found", "");
    return test::http_response(
        200, "OK",
        R"({"version":"2026.10.13","platforms":{"windows-x86_64":{"url":"https://127.0.0.1:1/p","signature":"s"}}})");
  });
  // The replies are expected in this order. "on" turns two settings on. "array" gives the patch's
  // three fields by position. "rule" asks for start minimized while start with Windows is off, and
  // the reply still shows it off. "short" has too few elements. "case" differs from "check" only
  // in letter case and is refused.
  const std::vector<std::string> requests = {
      request("get", "desktop.settings.get", "null"),
      request("on", "desktop.settings.set", R"({"patch":{"startWithWindows":true,"startMinimized":true}})"),
      request("array", "desktop.settings.set", R"({"patch":[false,null,false]})"),
      request("rule", "desktop.settings.set", R"({"patch":{"startMinimized":true}})"),
      request("short", "desktop.settings.set", R"({"patch":[true]})"),
      request("none", "desktop.settings.set"),
      request("install", "desktop.updates.install", "{}"),
      request("check", "desktop.updates.check"),
      request("case", "desktop.Updates.check"),
  };
  // These must be set before `EngineClient` is built, since its constructor starts the engine
  // host.
  ScopedEnv env;
  env.set("ZVK_DESKTOP_WEB_URL", server.origin())
      .set("ZVK_TEST_ENGINE_REQUESTS", nlohmann::json(requests).dump())
      .set("ZVK_TEST_ENGINE_IN_TURN", "1");
  EventSink sink;
  EngineClient client("requests");

  std::vector<nlohmann::json> replies;
  std::string settings_file;
  std::vector<std::string> scripts;
  bool autostart = false;
  std::vector<std::string> tray;
  client.drive([&] {
    // Waits up to 30 s for one reply for each request, and prints what came so far when they do
    // not all arrive.
    ASSERT_TRUE(
        sink.wait_until([&](const auto& all) { return replies_in(all).size() >= requests.size(); }, 30s))
        << "replies so far: " << nlohmann::json(replies_in(sink.events())).dump();
    replies = replies_in(sink.events());
    // Read inside `steps`, while the loop still runs; `drive` stops the loop only afterwards.
    settings_file = testing::read_text(client.settings_path());
    scripts = client.page_scripts();
    autostart = client.autostart_enabled();
    tray = {client.tray_item(kTrayStartWithWindowsItem), client.tray_item(kTrayStartMinimizedItem),
            client.tray_item(kTrayCloseToTrayItem)};
  });

  // The replies are compared by `dump()`, which writes an nlohmann::json object's keys in sorted
  // order, so these texts list keys alphabetically.
  const std::string off =
      R"({"available":true,"closeToTray":true,"platform":"windows","startMinimized":false,"startWithWindows":false})";
  const std::string on =
      R"({"available":true,"closeToTray":true,"platform":"windows","startMinimized":true,"startWithWindows":true})";
  const std::string later =
      R"({"available":true,"closeToTray":false,"platform":"windows","startMinimized":false,"startWithWindows":false})";
  const std::vector<std::string> want = {
      R"({"id":"get","ok":true,"result":)" + off + R"(,"type":"reply"})",
      R"({"id":"on","ok":true,"result":)" + on + R"(,"type":"reply"})",
      R"({"id":"array","ok":true,"result":)" + later + R"(,"type":"reply"})",
      R"({"id":"rule","ok":true,"result":)" + later + R"(,"type":"reply"})",
      R"({"error":{"message":"Invalid desktop settings patch: invalid length 1, expected struct DesktopSettingsPatch with 3 elements"},"id":"short","ok":false,"type":"reply"})",
      R"({"error":{"message":"Invalid desktop settings patch: invalid type: null, expected struct DesktopSettingsPatch"},"id":"none","ok":false,"type":"reply"})",
      R"({"error":{"message":"No desktop update is ready to install."},"id":"install","ok":false,"type":"reply"})",
      R"({"id":"check","ok":true,"result":{"available":true,"checked":true,"installing":false,"message":"Update available."},"type":"reply"})",
      R"({"error":{"message":"The desktop app does not offer this capability."},"id":"case","ok":false,"type":"reply"})",
  };
  ASSERT_EQ(replies.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(replies[i].dump(), want[i]) << "reply " << i;

  // The file keeps its own field order, unlike the replies. The route is the window's "/trade".
  EXPECT_EQ(settings_file,
            "{\n  \"startWithWindows\": false,\n  \"startMinimized\": false,\n  \"closeToTray\": false,\n"
            "  \"lastRoute\": \"/trade\"\n}");
  // "on" turned start at login on and "array" turned it off again, so no entry remains.
  EXPECT_FALSE(autostart) << "start at login was turned on, then off again";
  // The start-minimized item is expected disabled while start with Windows is off.
  EXPECT_EQ(tray, (std::vector<std::string>{"unchecked/enabled", "unchecked/disabled", "unchecked/enabled"}));
  // Each change reached the page as the page's own changes do; the refused ones changed nothing.
  const std::string event = "window.dispatchEvent(new CustomEvent('zvk-desktop-settings-changed', { detail: ";
  std::vector<std::string> events;
  for (const auto& s : scripts)
    if (s.rfind(event, 0) == 0) events.push_back(s.substr(event.size()));
  EXPECT_EQ(
      events,
      (std::vector<std::string>{
          R"({"available":true,"platform":"windows","startWithWindows":true,"startMinimized":true,"closeToTray":true} }));)",
          R"({"available":true,"platform":"windows","startWithWindows":false,"startMinimized":false,"closeToTray":false} }));)",
          R"({"available":true,"platform":"windows","startWithWindows":false,"startMinimized":false,"closeToTray":false} }));)",
      }));
  // Exactly one check reaches the network: the "check" request. "install" and "case" send none.
  std::size_t checks = 0;
  for (const auto& r : server.requests())
    if (r.target().rfind("/api/desktop-updates/windows/x86_64/2026.10.12", 0) == 0) ++checks;
  EXPECT_EQ(checks, 1u);
}

TEST(EngineRequestsClientTest, ACheckWhileAnInstallRunsIsAnsweredWithoutTheNetwork) {
  // Any request would get a 500, but the test expects none to arrive.
  test::TlsTestServer server(testing::cert_dir(),
                             [](const test::TlsRequest&) { return test::http_response(500, "Error", "{}"); });
  ScopedEnv env;
  env.set("ZVK_DESKTOP_WEB_URL", server.origin())
      .set("ZVK_TEST_ENGINE_REQUESTS", nlohmann::json({request("check", "desktop.updates.check")}).dump());
  EventSink sink;
  EngineClient client("requests");
  *client.app().try_state<DesktopState>()->update_installing.lock().guard = true;
  std::vector<nlohmann::json> replies;
  client.drive([&] {
    ASSERT_TRUE(sink.wait_until([&](const auto& all) { return !replies_in(all).empty(); }, 30s));
    replies = replies_in(sink.events());
  });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(
      replies[0].dump(),
      R"({"id":"check","ok":true,"result":{"available":true,"checked":true,"installing":true,"message":"Update available."},"type":"reply"})");
  // The reply came without any request to the server.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace zvk

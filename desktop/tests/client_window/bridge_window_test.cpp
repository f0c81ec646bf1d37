// The page bridge in a real web view: window "main" of a small application on the GTK backend whose
// command handler is the client's, with the bridge as the window's initialization script and the
// page-load hook that injects it, exactly as the client registers them.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/commands/command_table.h"
#include "client/commands/page_bridge.h"
#include "client/page/desktop_info.h"
#include "client/state/desktop_state.h"
#include "context/command_grants.h"
#include "gtk/real_window_harness.h"
#include "shell/app_builder.h"
#include "shell/authority.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/local_scheme.h"
#include "shell/window.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;
using gtk_test::pump_until;
using gtk_test::run_js;

// Runs before the bridge in every document: counts the ready events and the listeners added on window.
constexpr std::string_view kProbeScript = R"js((function () {
  var probe = { ready: 0, listeners: {} };
  Object.defineProperty(window, '__probe', { value: probe });
  window.addEventListener('zvk-desktop-bridge-ready', function () { probe.ready++; });
  var add = window.addEventListener;
  window.addEventListener = function (type) {
    probe.listeners[type] = (probe.listeners[type] || 0) + 1;
    return add.apply(this, arguments);
  };
})();)js";

// What the page's own first script sees.
constexpr std::string_view kPage = R"html(<!doctype html>
<html><head><script>
window.__pageSaw = { bridge: typeof window.__ZVK_DESKTOP__, ready: window.__probe.ready };
</script></head><body>bridge test page</body></html>)html";

// Commands the test itself answers; everything else goes to the client's handler.
constexpr std::string_view kMarkCommand = "test_mark";

// One command as the handler received it; the payload is null JSON when the call's payload was not
// JSON.
struct Call {
  std::string command;
  nlohmann::json payload;
};

// Runs one GTK application per test and records every command the page sends. run blocks until the
// application exits, and body runs inside setup, so the accessors are used while the app is live.
// calls_ is guarded by mutex_ and finished_loads_ is atomic, so the handler and page-load hook can
// update them while body reads them.
class BridgeWindow {
 public:
  // Returns a copy taken under the lock, so callers iterate it while the handler keeps appending.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Routes in arrival order, taken from update.route of each desktop_navigation_update.
  std::vector<std::string> reported_routes() const {
    std::vector<std::string> routes;
    for (const Call& call : calls()) {
      if (call.command == "desktop_navigation_update") routes.push_back(call.payload["update"]["route"]);
    }
    return routes;
  }
  int finished_loads() const { return finished_loads_.load(); }

  // Waits for a mark the page sends from a task queued now. The bridge reports a route at once or
  // from a task it queued (a zero timeout): every report that a script evaluated before this one
  // would send has reached the test when the mark has.
  bool await_mark(shell::Window& window) {
    // Counts only marks that carry "marker", so a test_mark the page sends with an empty payload
    // does not end the wait.
    auto marks = [&] {
      std::size_t n = 0;
      for (const Call& call : calls())
        n += call.command == kMarkCommand && call.payload.contains("marker") ? 1 : 0;
      return n;
    };
    // Counted before the script runs, so a mark that has already arrived is not taken for the new
    // one.
    const std::size_t before = marks();
    run_js(window,
           "setTimeout(function () { window.__ZVK_SHELL__.invoke('test_mark', { marker: true }); }, 0);"
           " return 1;");
    return pump_until([&] { return marks() > before; });
  }

  // Builds the application, opens window "main" on `path` of the local pages, runs `body` once the page
  // has loaded, then exits.
  void run(const std::string& path, const std::function<void(shell::App, shell::Window&)>& body) {
    shell::ShellContext context;
    context.identifier = "org.zvk.BridgeTest";
    context.product_name = "ZVK Bridge Test";
    context.version = "0.0.0";
    context.authority = authority();
    // Every path gets the same page, so routes such as "trade", "keys" or ones with a query and
    // fragment all load kPage.
    context.assets = [](std::string_view) -> std::optional<shell::Asset> {
      return shell::Asset{"text/html", std::vector<std::uint8_t>(kPage.begin(), kPage.end())};
    };
    context.args = {"bridge-test"};

    shell::AppBuilder builder;
    builder.invoke_handler([this](shell::CommandCall& call) { return handle(call); });
    // The bridge is installed on every page-load event, not only on Finished, so installing it
    // again must change nothing; ASecondEvaluationChangesNothing checks this. Only Finished events
    // are counted, which lets the reload cases detect a new load.
    builder.on_page_load([this](shell::Window& window, const shell::PageLoad& load) {
      if (load.kind == shell::PageLoadKind::Finished) ++finished_loads_;
      install_page_bridge(window);
    });
    builder.setup([&](shell::App app) -> Status {
      // Registered before the window is built; IsThereBeforeThePageScriptsAndAnswersInfo reads
      // this state back through desktop_state(app).
      register_desktop_state(app, std::make_shared<DesktopState>(DesktopSettings{}, false));
      // The probe script is added first. Its ready listener and its addEventListener wrapper are
      // then in place before the bridge runs, so the probe sees every ready event and listener.
      auto window = shell::WindowBuilder(app, "main", shell::local_page_url(path))
                        .initialization_script(std::string(kProbeScript))
                        .initialization_script(std::string(DESKTOP_BRIDGE_SCRIPT))
                        .build();
      // Each wait runs only if the one before it succeeded. body therefore always starts with the
      // page loaded and its first route already reported.
      if (!window.ok()) {
        ADD_FAILURE() << window.error().sentence();
      } else if (!pump_until([&] { return finished_loads_ > 0; }, 20s)) {
        ADD_FAILURE() << "the page did not load";
      } else if (!pump_until([&] { return !reported_routes().empty(); }, 20s)) {
        ADD_FAILURE() << "the document did not report its route";  // every body counts from there
      } else {
        body(app, **window);
      }
      // Exit is requested on every path, so run returns after a failure too.
      app.exit(0);
      return ok_status();
    });
    shell::gtk::GtkBackendOptions options;
    options.identifier = "org.zvk.BridgeTest";
    auto built = builder.build(std::move(context), shell::gtk::make_gtk_backend(options));
    // ASSERT returns from run here, so the app is not run when building fails.
    ASSERT_TRUE(built.ok()) << built.error().sentence();
    (*built)->run();
  }

 private:
  // Grants every desktop command plus test_mark to window "main" only, through one permission in
  // the app manifest.
  static shell::Authority authority() {
    std::vector<std::string> commands;
    for (std::size_t i = 0; i < kDesktopCommandCount; ++i) {
      commands.emplace_back(kDesktopCommands[i]);
    }
    commands.emplace_back(kMarkCommand);
    shell::AccessManifest manifest;
    manifest.permissions["test-commands"] = shell::Permission{"test-commands", commands, {}};
    std::map<std::string, shell::AccessManifest> manifests;
    manifests[std::string(shell::kAppManifest)] = manifest;
    std::map<std::string, std::vector<shell::ResolvedGrant>> allowed;
    for (const std::string& command : commands) {
      shell::ResolvedGrant local;
      local.windows.push_back(shell::GlobPattern::parse("main").value());
      allowed[command].push_back(local);
    }
    return shell::Authority(std::move(manifests), std::move(allowed));
  }

  // Records every call first, whatever happens next. Marks and route reports are resolved with
  // null here and never reach dispatch_desktop_command. Every other command goes to the client's
  // dispatcher, whose result is returned.
  bool handle(shell::CommandCall& call) {
    const nlohmann::json* payload = std::get_if<nlohmann::json>(&call.payload);
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(Call{call.command, payload ? *payload : nlohmann::json()});
    }
    // The route command stores nothing here: the test looks at what the bridge sent.
    if (call.command == kMarkCommand || call.command == "desktop_navigation_update") {
      call.reply.resolve("null");
      return true;
    }
    return dispatch_desktop_command(call);
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::atomic<int> finished_loads_{0};
};

// Evaluations run in order in the page: a script run after an evaluation sees its effects.
nlohmann::json probe(shell::Window& window) {
  // Like every run_js result here, the value comes wrapped as {"ok": ...}.
  return run_js(window,
                "return { ready: window.__probe.ready, listeners: window.__probe.listeners,"
                " bridge: typeof window.__ZVK_DESKTOP__ };");
}

// The bridge adds one listener for each of these four events, as counted by the probe's
// addEventListener wrapper.
const nlohmann::json kOneListenerEach = {{"popstate", 1}, {"hashchange", 1}, {"pagehide", 1}, {"keydown", 1}};

TEST(PageBridge, IsThereBeforeThePageScriptsAndAnswersInfo) {
  BridgeWindow test;
  test.run("trade", [&](shell::App app, shell::Window& window) {
    // ready is 1 when the page's first script runs, so the bridge has run and sent its ready event
    // before any page script.
    EXPECT_EQ(run_js(window, "return window.__pageSaw;"),
              nlohmann::json({{"ok", {{"bridge", "object"}, {"ready", 1}}}}));
    Result<DesktopInfo> want = desktop_info(*desktop_state(app).value());
    ASSERT_TRUE(want.ok());
    nlohmann::json info = run_js(window, "return await window.__ZVK_DESKTOP__.info.get();");
    // info.get resolves to the same encoding that desktop_info gives for the registered state.
    EXPECT_EQ(info, nlohmann::json({{"ok", nlohmann::json::parse(*encode_desktop_info(*want))}}));
  });
}

// The first run of a document reports its route at once, from document start.
TEST(PageBridge, ReportsTheRouteOfANewDocument) {
  BridgeWindow test;
  test.run("trade/ai?tab=2#top", [&](shell::App, shell::Window&) {
    ASSERT_TRUE(pump_until([&] { return !test.reported_routes().empty(); }));
    // The initial report keeps the query and fragment and adds a leading slash.
    EXPECT_EQ(test.reported_routes(), std::vector<std::string>{"/trade/ai?tab=2#top"});
  });
}

// The route is built from the location at the moment of the report: path ("/" when empty), query and
// fragment.
TEST(PageBridge, ReportsPathQueryAndFragment) {
  BridgeWindow test;
  test.run("trade/ai?tab=2", [&](shell::App, shell::Window& window) {
    // Counted after run has already waited for the initial report.
    std::size_t before = test.reported_routes().size();
    run_js(window, "location.hash = '#top';");
    // A fragment navigation fires both popstate and hashchange: each reports the same route.
    ASSERT_TRUE(pump_until([&] { return test.reported_routes().size() == before + 2; }));
    EXPECT_EQ(test.reported_routes()[before], "/trade/ai?tab=2#top");
    EXPECT_EQ(test.reported_routes()[before + 1], "/trade/ai?tab=2#top");
  });
}

TEST(PageBridge, ASecondEvaluationChangesNothing) {
  BridgeWindow test;
  test.run("trade", [&](shell::App, shell::Window& window) {
    std::size_t before = test.reported_routes().size();
    // Two extra installs on a document that already has the bridge.
    install_page_bridge(window);
    install_page_bridge(window);
    EXPECT_EQ(
        probe(window),
        nlohmann::json({{"ok", {{"ready", 1}, {"listeners", kOneListenerEach}, {"bridge", "object"}}}}));
    // The mark arrives after any report these installs could have sent, so the count check below
    // is complete.
    ASSERT_TRUE(test.await_mark(window));
    EXPECT_EQ(test.reported_routes().size(), before) << "a second run sent a route report";
    // One listener: one history event gives one report.
    run_js(window, "window.dispatchEvent(new PopStateEvent('popstate'));");
    ASSERT_TRUE(pump_until([&] { return test.reported_routes().size() == before + 1; }));
    ASSERT_TRUE(test.await_mark(window));
    EXPECT_EQ(test.reported_routes().size(), before + 1);
  });
}

TEST(PageBridge, ADeletedBridgeIsReinstalledWithoutASecondTrackerOrShortcutListener) {
  BridgeWindow test;
  test.run("trade", [&](shell::App, shell::Window& window) {
    // Deleting the global succeeds, so reinstalling has to take the path that rebuilds it.
    EXPECT_EQ(run_js(window, "delete window.__ZVK_DESKTOP__; return typeof window.__ZVK_DESKTOP__;"),
              nlohmann::json({{"ok", "undefined"}}));
    std::size_t before = test.reported_routes().size();
    install_page_bridge(window);
    EXPECT_EQ(
        probe(window),
        nlohmann::json({{"ok", {{"ready", 2}, {"listeners", kOneListenerEach}, {"bridge", "object"}}}}));
    // The reinstall sends one route report, "/trade".
    ASSERT_TRUE(pump_until([&] { return test.reported_routes().size() == before + 1; }));
    // The history functions were not wrapped twice: one call, one report.
    run_js(window, "history.pushState(null, '', '?after=1');");
    ASSERT_TRUE(pump_until([&] { return test.reported_routes().size() == before + 2; }));
    ASSERT_TRUE(test.await_mark(window));
    std::vector<std::string> routes = test.reported_routes();
    // Only the reports sent after the deletion are compared.
    EXPECT_EQ(std::vector<std::string>(routes.begin() + static_cast<std::ptrdiff_t>(before), routes.end()),
              (std::vector<std::string>{"/trade", "/trade?after=1"}));
  });
}

TEST(PageBridge, PushStateIsReportedOnceAfterTheCallReturned) {
  BridgeWindow test;
  test.run("trade", [&](shell::App, shell::Window& window) {
    std::size_t before = test.calls().size();
    // test_mark is invoked in the same synchronous script right after pushState. Its arrival
    // before the route report shows that the bridge sends the report only after pushState has
    // returned.
    nlohmann::json result = run_js(window,
                                   "const value = history.pushState({ a: 1 }, '', '?x=1');"
                                   "window.__ZVK_SHELL__.invoke('test_mark', {});"
                                   "return location.search;");
    EXPECT_EQ(result, nlohmann::json({{"ok", "?x=1"}}));
    ASSERT_TRUE(pump_until(
        [&] { return test.reported_routes().size() >= 1 && test.reported_routes().back() == "/trade?x=1"; }));
    ASSERT_TRUE(test.await_mark(window));
    std::vector<Call> calls = test.calls();
    std::vector<std::string> order;
    for (std::size_t i = before; i < calls.size(); ++i) {
      // An empty-payload mark is the page's own; await_mark's marks carry "marker" and are
      // skipped.
      if (calls[i].command == "test_mark" && !calls[i].payload.contains("marker")) order.push_back("mark");
      if (calls[i].command == "desktop_navigation_update" &&
          calls[i].payload["update"]["route"] == "/trade?x=1")
        order.push_back("/trade?x=1");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"mark", "/trade?x=1"}));
  });
}

TEST(PageBridge, GroupsAreFrozenInTheirOrder) {
  BridgeWindow test;
  test.run("trade", [&](shell::App, shell::Window& window) {
    // Strict mode makes writes to a frozen object throw a TypeError instead of failing silently.
    // The key lists check both the group names and their order.
    nlohmann::json result = run_js(window, R"js(
      'use strict';
      const bridge = window.__ZVK_DESKTOP__;
      const set = bridge.settings.set;
      let thrown = 'nothing';
      try { bridge.settings.set = function () {}; } catch (e) { thrown = e.constructor.name; }
      let added = 'nothing';
      try { bridge.extra = {}; } catch (e) { added = e.constructor.name; }
      return {
        groups: Object.keys(bridge),
        frozen: Object.isFrozen(bridge) && Object.keys(bridge).every((k) => Object.isFrozen(bridge[k])),
        thrown, added, unchanged: bridge.settings.set === set,
        engine: Object.keys(bridge.engine),
      };)js");
    EXPECT_EQ(result,
              nlohmann::json({{"ok",
                               {{"groups",
                                 {"info", "settings", "window", "tray", "browser", "updates", "login",
                                  "runtimeWatchdog", "notifications", "engine"}},
                                {"frozen", true},
                                {"thrown", "TypeError"},
                                {"added", "TypeError"},
                                {"unchanged", true},
                                {"engine", {"identity", "seed", "wake", "power", "sessionChanged"}}}}}));
  });
}

TEST(PageBridge, RejectsWithAnErrorWhereTheShellGlobalIsMissing) {
  BridgeWindow test;
  test.run("trade", [&](shell::App, shell::Window& window) {
    // A sub-frame has no page API of the shell; the bridge evaluated there finds none.
    std::string body =
        "const source = " + nlohmann::json(std::string(DESKTOP_BRIDGE_SCRIPT)).dump() + ";" + R"js(
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      const inner = frame.contentWindow;
      const shellThere = typeof inner.__ZVK_SHELL__;
      inner.eval(source);
      try {
        await inner.__ZVK_DESKTOP__.info.get();
        return { shellThere, outcome: 'resolved' };
      } catch (e) {
        return { shellThere, isError: e instanceof inner.Error, message: e.message };
      })js";
    // The rejection is an Error from the frame's own realm, with the bridge's message.
    EXPECT_EQ(run_js(window, body), nlohmann::json({{"ok",
                                                     {{"shellThere", "undefined"},
                                                      {"isError", true},
                                                      {"message", "ZVK desktop bridge is unavailable"}}}}));
  });
}

// prevented is whether the listener called preventDefault on the event.
struct KeyCase {
  const char* name;
  const char* init;  // the KeyboardEvent's init members
  bool prevented;
  const char* effect;  // "none", "reload", "back", "forward"
};

TEST(PageBridge, KeyboardShortcutsReloadAndMoveThroughHistory) {
  // Shift or Ctrl added to a shortcut still triggers it, but r or ArrowLeft alone does nothing.
  // For example, Ctrl+Alt+ArrowLeft still goes back.
  const KeyCase cases[] = {
      {"plain r", "key: 'r'", false, "none"},
      {"ArrowLeft without Alt", "key: 'ArrowLeft'", false, "none"},
      {"F5", "key: 'F5'", true, "reload"},
      {"Ctrl+R", "key: 'r', ctrlKey: true", true, "reload"},
      {"Meta+r", "key: 'r', metaKey: true", true, "reload"},
      {"Ctrl+Shift+R", "key: 'R', ctrlKey: true, shiftKey: true", true, "reload"},
      {"Shift+F5", "key: 'F5', shiftKey: true", true, "reload"},
      {"Alt+ArrowLeft", "key: 'ArrowLeft', altKey: true", true, "back"},
      {"Alt+ArrowRight", "key: 'ArrowRight', altKey: true", true, "forward"},
      {"Ctrl+Alt+ArrowLeft", "key: 'ArrowLeft', altKey: true, ctrlKey: true", true, "back"},
  };
  BridgeWindow test;
  test.run("keys", [&](shell::App, shell::Window& window) {
    auto wait_for_route = [&](std::size_t count, const std::string& route) {
      return pump_until([&] {
        auto routes = test.reported_routes();
        return routes.size() >= count && routes.back() == route;
      });
    };
    for (const KeyCase& c : cases) {
      // A previous reload case replaced the document, so each case first waits until the bridge is
      // back.
      ASSERT_TRUE(pump_until([&] { return probe(window)["ok"]["bridge"] == "object"; })) << c.name;
      // Each case starts at ?at=b with ?at=a before it and nothing after it.
      std::size_t count = test.reported_routes().size();
      // replaceState and pushState each give one report and leave history at ?at=a then ?at=b,
      // with nothing forward.
      run_js(window, "history.replaceState(null, '', '?at=a'); history.pushState(null, '', '?at=b');");
      ASSERT_TRUE(wait_for_route(count + 2, "/keys?at=b")) << c.name;
      std::string effect = c.effect;
      // A forward move needs an entry ahead, so this case first goes back to ?at=a, which gives a
      // third report.
      if (effect == "forward") {
        run_js(window, "history.back();");
        ASSERT_TRUE(wait_for_route(count + 3, "/keys?at=a")) << c.name;
      }

      std::size_t routes_before = test.reported_routes().size();
      int loads_before = test.finished_loads();
      // The bridge acts within its listener: the history moves it asks for are counted there.
      nlohmann::json prevented = run_js(
          window,
          std::string(
              "const moves = []; const history = window.history;"
              " const back = history.back, forward = history.forward;"
              " history.back = function () { moves.push('back'); return back.apply(this, arguments); };"
              " history.forward = function () { moves.push('forward');"
              " return forward.apply(this, arguments); };"
              " const event = new KeyboardEvent('keydown', { ") +
              c.init +
              ", bubbles: true, cancelable: true });"
              " try { document.body.dispatchEvent(event); }"
              " finally { delete history.back; delete history.forward; }"
              " return { prevented: event.defaultPrevented, moves: moves };");
      const std::string effect_move = effect == "back" || effect == "forward" ? effect : "";
      EXPECT_EQ(prevented,
                nlohmann::json({{"ok",
                                 {{"prevented", c.prevented},
                                  {"moves", effect_move.empty() ? nlohmann::json::array()
                                                                : nlohmann::json::array({effect_move})}}}}))
          << c.name;

      // A reload adds one finished load and a reinstalled bridge. A history move adds a route
      // report without any load.
      if (effect == "reload") {
        EXPECT_TRUE(pump_until([&] { return test.finished_loads() == loads_before + 1; })) << c.name;
        EXPECT_TRUE(pump_until([&] { return probe(window)["ok"]["bridge"] == "object"; })) << c.name;
      } else if (effect == "back" || effect == "forward") {
        EXPECT_TRUE(wait_for_route(routes_before + 1, effect == "back" ? "/keys?at=a" : "/keys?at=b"))
            << c.name;
        EXPECT_EQ(test.finished_loads(), loads_before) << c.name;
      } else {
        // Neither a move nor a reload was asked for (the listener prevents the default exactly when it
        // acts); the mark shows that no route report came either.
        ASSERT_TRUE(test.await_mark(window)) << c.name;
        EXPECT_EQ(test.finished_loads(), loads_before) << c.name;
        EXPECT_EQ(test.reported_routes().size(), routes_before) << c.name;
      }
    }
  });
}

}  // namespace
}  // namespace zvk

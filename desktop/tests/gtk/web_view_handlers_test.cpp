// The web view's handlers in a real window: initialization scripts, document titles, page loads,
// navigations (main frame asked, sub-frames not), new-window requests.

#include <gtest/gtest.h>

#include <algorithm>

#include "real_window_harness.h"
#include "shell/local_scheme.h"

namespace zvk::gtk_test {
namespace {

using nlohmann::json;

struct Seen {
  std::vector<std::string> titles;
  std::vector<std::pair<shell::PageLoadKind, std::string>> loads;
  std::vector<std::string> navigations;
  std::vector<std::string> new_windows;
  bool has(const std::vector<std::string>& list, const std::string& text) const {
    return std::find(list.begin(), list.end(), text) != list.end();
  }
};

const char* const kOrderPage =
    "<!doctype html><meta charset=utf-8><title>First title</title><body><script>"
    "window.__zvkInitOrder.push('page:' + (document.body ? 'body' : 'no body'));</script></body>";
const char* const kSecondPage =
    "<!doctype html><meta charset=utf-8><title>Second page</title><body>second</body>";

TEST(WebViewHandlers, each_handler_sees_what_the_page_does_in_the_top_frame) {
  LoopbackServer server;
  ASSERT_NE(server.port(), 0);
  TestAppOptions options;
  options.pages = {{"order.html", kOrderPage}, {"second.html", kSecondPage}, {"denied.html", kSecondPage}};
  TestApp::run(std::move(options), [&](shell::App app, TestApp&) {
    auto seen = std::make_shared<Seen>();
    auto built = shell::WindowBuilder(app, "main", shell::local_page_url("order.html"))
                     .initialization_script(
                         "window.__zvkInitOrder = ['init:' + (document.body ? 'body' : 'no body')];")
                     .on_document_title_changed(
                         [seen](shell::Window&, const std::string& t) { seen->titles.push_back(t); })
                     .on_page_load([seen](shell::Window&, const shell::PageLoad& l) {
                       seen->loads.emplace_back(l.kind, l.url);
                     })
                     .on_navigation([seen](shell::Window&, const Url& url) {
                       seen->navigations.push_back(url.href());
                       return url.href().find("denied") == std::string::npos;
                     })
                     .on_navigation_query([](shell::Window&, const Url& url) {
                       return url.href().find("denied") == std::string::npos;
                     })
                     .on_new_window([seen](shell::Window&, const Url& url) {
                       seen->new_windows.push_back(url.href());
                       return shell::NewWindowResponse::Deny;
                     })
                     .build();
    ASSERT_TRUE(built.ok()) << built.error().sentence();
    shell::Window& window = **built;
    const std::string order_url = "zvk://localhost/order.html";
    ASSERT_TRUE(wait_for_load(window, order_url));

    // The initialization script ran first, before the page had a body.
    EXPECT_EQ(run_js(window, "return window.__zvkInitOrder"), json({{"ok", {"init:no body", "page:body"}}}));

    EXPECT_TRUE(pump_until([&] { return seen->has(seen->titles, "First title"); }));
    EXPECT_EQ(run_js(window, "document.title = 'Second title'; return 1"), json({{"ok", 1}}));
    EXPECT_TRUE(pump_until([&] { return seen->has(seen->titles, "Second title"); }));

    auto loaded = [&](shell::PageLoadKind kind, const std::string& url) {
      return std::find(seen->loads.begin(), seen->loads.end(), std::make_pair(kind, url)) !=
             seen->loads.end();
    };
    EXPECT_TRUE(loaded(shell::PageLoadKind::Started, order_url));
    EXPECT_TRUE(loaded(shell::PageLoadKind::Finished, order_url));
    EXPECT_TRUE(seen->has(seen->navigations, order_url));

    // A refused navigation leaves the document where it was: same location, same document.
    ASSERT_EQ(run_js(window, "window.__sameDocument = true; return 1"), json({{"ok", 1}}));
    const std::string denied[] = {"zvk://localhost/denied.html", server.url("/page?title=denied"),
                                  "mailto:denied@example.com"};
    for (const auto& url : denied) {
      json target = url;
      // What ends the refused navigation is the mark that no document of it can still come: refused
      // before its request, its load ends (reported finished, without a commit).
      const std::size_t loads_before = seen->loads.size();
      auto loads_since = [&](shell::PageLoadKind kind) {
        return std::count_if(seen->loads.begin() + static_cast<std::ptrdiff_t>(loads_before),
                             seen->loads.end(), [&](const auto& load) { return load.first == kind; });
      };
      run_js(window, "setTimeout(() => { location.href = " + target.dump() + "; }, 0); return 1");
      EXPECT_TRUE(pump_until([&] { return seen->has(seen->navigations, url); })) << url;
      EXPECT_TRUE(pump_until([&] { return loads_since(shell::PageLoadKind::Finished) > 0; })) << url;
      EXPECT_EQ(window.url().value_or(""), order_url) << url;
      EXPECT_EQ(run_js(window, "return window.__sameDocument === true"), json({{"ok", true}})) << url;
    }

    // target=_blank and window.open reach the new-window handler; no window is opened. (One request per
    // script run: a user gesture lets a page open one window.)
    // (Not port 9 or another port WebKit blocks: a blocked link never reaches the policy.)
    const std::string blank_target = server.url("/page?title=blank-target");
    const std::string opened = server.url("/page?title=opened");
    run_js(window, "const a = document.createElement('a'); a.href = " + json(blank_target).dump() +
                       "; a.target = '_blank'; document.body.appendChild(a); a.click(); return 1");
    EXPECT_TRUE(pump_until([&] { return seen->has(seen->new_windows, blank_target); }));
    run_js(window, "window.open(" + json(opened).dump() + "); return 1");
    EXPECT_TRUE(pump_until([&] { return seen->has(seen->new_windows, opened); }))
        << json(seen->new_windows).dump();
    EXPECT_EQ(app.windows().size(), 1u);

    // A page with a frame: the main frame's navigation is asked, the frame's own document is not.
    std::string frame = server.foreign_url("/page?title=inner-frame");
    shell::gtk::GCharPtr escaped(g_uri_escape_string(frame.c_str(), nullptr, TRUE));
    std::string host = server.url(std::string("/frame-host?child=") + escaped.get());
    ASSERT_TRUE(window.navigate(host).ok());
    ASSERT_TRUE(wait_for_load(window, host));
    ASSERT_TRUE(pump_until([&] {
      return run_js(window,
                    "const f = document.querySelector('iframe'); return !!(f && f.contentWindow && "
                    "f.contentWindow.length === 0)") == json({{"ok", true}});
    }));
    // The main frame's load ends only after its frames' documents loaded, each after its response was
    // decided: by then the handler would have been asked about the frame.
    EXPECT_TRUE(pump_until([&] { return loaded(shell::PageLoadKind::Finished, host); }));
    EXPECT_TRUE(seen->has(seen->navigations, host));
    EXPECT_FALSE(seen->has(seen->navigations, frame)) << json(seen->navigations).dump();
  });
}

}  // namespace
}  // namespace zvk::gtk_test

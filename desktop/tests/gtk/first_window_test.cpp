// The first window's page, started before the loop runs: the window made later shows it as if it had
// loaded it itself, and a window of another URL does not show it.

#include <gtest/gtest.h>

#include "real_window_harness.h"
#include "shell/local_scheme.h"

namespace zvk::gtk_test {
namespace {

using nlohmann::json;

const char* const kPage = "<!doctype html><meta charset=utf-8><title>page</title><p>page</p>";

struct Opened {
  std::shared_ptr<shell::Window> window;
  std::vector<shell::PageLoadKind> loads;  // as the window's page-load handler heard them
};

void open_main(shell::App app, const std::string& url, Opened& opened) {
  auto window = shell::WindowBuilder(app, "main", url)
                    .inner_size(800, 600)
                    .on_page_load([&opened](shell::Window&, const shell::PageLoad& load) {
                      opened.loads.push_back(load.kind);
                    })
                    .build();
  ASSERT_TRUE(window) << window.error().sentence();
  opened.window = *window;
  ASSERT_TRUE(wait_for_load(*opened.window, url));
}

TEST(FirstWindow, takes_the_page_started_for_it_with_its_scripts_handlers_and_calls) {
  TestAppOptions options;
  options.pages = {{"index.html", kPage}};
  options.first_window_url = shell::local_page_url("index.html");
  TestApp::run(std::move(options), [](shell::App app, TestApp& recorder) {
    Opened opened;
    open_main(app, shell::local_page_url("index.html"), opened);
    ASSERT_TRUE(opened.window);
    // One document: the window did not load the page again, and the page API was there before it.
    EXPECT_EQ(run_js(*opened.window, "return [history.length, typeof window.__ZVK_SHELL__]"),
              (json{{"ok", {1, "object"}}}));
    EXPECT_EQ(opened.loads, (std::vector<shell::PageLoadKind>{shell::PageLoadKind::Started,
                                                              shell::PageLoadKind::Finished}));
    EXPECT_EQ(run_js(*opened.window, "return await window.__ZVK_SHELL__.invoke('echo', 5)"),
              (json{{"ok", 5}}));
    ASSERT_FALSE(recorder.calls().empty());
    EXPECT_EQ(recorder.calls().back().origin.url, shell::local_page_url("index.html"));
  });
}

TEST(FirstWindow, of_another_url_shows_its_own_page_only) {
  TestAppOptions options;
  options.pages = {{"index.html", kPage}, {"other.html", kPage}};
  options.first_window_url = shell::local_page_url("other.html");
  TestApp::run(std::move(options), [](shell::App app, TestApp&) {
    Opened opened;
    open_main(app, shell::local_page_url("index.html"), opened);
    ASSERT_TRUE(opened.window);
    EXPECT_EQ(run_js(*opened.window, "return [location.href, history.length]"),
              (json{{"ok", {shell::local_page_url("index.html"), 1}}}));
  });
}

}  // namespace
}  // namespace zvk::gtk_test

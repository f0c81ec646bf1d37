// Cookies of a real web view, set and read from a thread other than the main one.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "real_window_harness.h"

namespace zvk::gtk_test {
namespace {

using nlohmann::json;

// Runs `job` on a plain thread while the main loop keeps turning.
template <typename F>
auto on_worker(F job) {
  std::atomic<bool> done{false};
  // The result is held in an optional and built by emplace, so the job's return type needs no
  // default constructor.
  std::optional<decltype(job())> result;
  std::thread worker([&] {
    result.emplace(job());
    // done is set only after the result is stored, so the main thread never reads an empty
    // optional once it sees done.
    done = true;
  });
  // The loop is pumped rather than only joined, so the main loop keeps turning while the worker's
  // call waits. After the 15 s bound the join still waits for the job.
  pump_until([&] { return done.load(); }, 15s);
  worker.join();
  return std::move(*result);
}

TEST(Cookies, a_native_cookie_reaches_the_server_and_the_servers_http_only_cookie_is_read_natively) {
  LoopbackServer server;
  ASSERT_NE(server.port(), 0);
  TestAppOptions options;
  TestApp::run(std::move(options), [&](shell::App app, TestApp&) {
    auto built = shell::WindowBuilder(app, "main", server.url("/page")).build();
    ASSERT_TRUE(built.ok());
    auto window = *built;
    ASSERT_TRUE(wait_for_load(*window, server.url("/page")));

    // The domain is the loopback address the server is reached on, so the cookie is sent back to
    // it.
    shell::Cookie cookie{"native_cookie", "n1", "127.0.0.1",          "/",
                         false,           true, shell::SameSite::Lax, std::nullopt};
    // The waiting form never blocks the main thread: there it fails at once.
    EXPECT_FALSE(window->set_cookie(cookie).ok());
    // The same cookie, now from a plain thread, must be stored.
    Status stored = on_worker([&] { return window->set_cookie(cookie); });
    ASSERT_TRUE(stored.ok()) << stored.error().sentence();

    ASSERT_TRUE(window->navigate(server.url("/echo-cookies")).ok());
    ASSERT_TRUE(wait_for_load(*window, server.url("/echo-cookies")));
    json sent = run_js(*window, "return document.getElementById('cookies').textContent");
    // The echo page shows the cookies the request carried, so the native cookie must appear in the
    // text.
    EXPECT_NE(sent.value("ok", "").find("native_cookie=n1"), std::string::npos) << sent.dump();

    ASSERT_TRUE(window->navigate(server.url("/set-cookie")).ok());
    ASSERT_TRUE(wait_for_load(*window, server.url("/set-cookie")));
    // The server's cookie is HttpOnly, so page script cannot see it. Only the native read below
    // can.
    EXPECT_EQ(run_js(*window, "return document.cookie.includes('server_sid')"), json({{"ok", false}}));
    auto cookies = on_worker([&] { return window->cookies_for_url(server.url("/")); });
    ASSERT_TRUE(cookies.ok()) << cookies.error().sentence();
    auto found = std::find_if(cookies->begin(), cookies->end(),
                              [](const shell::Cookie& c) { return c.name == "server_sid"; });
    ASSERT_NE(found, cookies->end());
    // The value and attributes must come back as the /set-cookie response gave them.
    EXPECT_EQ(found->value, "s3cr3t");
    EXPECT_TRUE(found->http_only);
    EXPECT_EQ(found->same_site, shell::SameSite::Lax);
  });
}

}  // namespace
}  // namespace zvk::gtk_test

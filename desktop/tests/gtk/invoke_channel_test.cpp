// Who may call: the page channel of a real web view, from the local page, a remote page, a foreign
// page, a cross-origin frame, another window and a replaced document.

#include <gtest/gtest.h>

#include "real_window_harness.h"
#include "shell/authority.h"
#include "shell/local_scheme.h"

namespace zvk::gtk_test {
namespace {

using nlohmann::json;

const char* const kPlainPage = "<!doctype html><meta charset=utf-8><title>local</title><p>local</p>";

std::shared_ptr<shell::Window> open_window(shell::App app, const std::string& label, const std::string& url) {
  auto window = shell::WindowBuilder(app, label, url).inner_size(800, 600).build();
  if (!window) {
    ADD_FAILURE() << "window " << label << ": " << window.error().sentence();
    return nullptr;
  }
  return *window;
}

void close_window(shell::App app, shell::Window& window) {
  std::string label = window.label();
  (void)window.destroy();
  pump_until([&] { return app.get_window(label) == nullptr; }, 5s);
}

TEST(InvokeChannel, reads_the_message_text_of_the_isolated_listener) {
  using shell::gtk::ChannelMessage;
  struct Case {
    const char* text;
    std::optional<ChannelMessage> expected;
  };
  const Case cases[] = {
      {"call\nt0\nzvk://localhost/index.html\n{\"id\":\"1\"}",
       ChannelMessage{"t0", "zvk://localhost/index.html", {"{\"id\":\"1\"}"}}},
      // The call text is the rest of the message, line breaks and all.
      {"call\nt0\nhttp://127.0.0.1:8/\n{\"a\":\n\"b\"}\n",
       ChannelMessage{"t0", "http://127.0.0.1:8/", {"{\"a\":\n\"b\"}\n"}}},
      {"call\nt0\nu\n", ChannelMessage{"t0", "u", {""}}},
      // Entries of a batch that are not strings are left out.
      {"calls\nt0\nu\n[\"one\",7,null,\"two\"]", ChannelMessage{"t0", "u", {"one", "two"}}},
      {"calls\nt0\nu\n[]", ChannelMessage{"t0", "u", {}}},
      {"calls\nt0\nu\n{\"not\":\"an array\"}", std::nullopt},
      {"calls\nt0\nu\n[\"torn\"", std::nullopt},
      {"hello", std::nullopt},
      {"call\nt0\nno text line", std::nullopt},
      {"other\nt0\nu\n{}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = shell::gtk::parse_channel_message(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->token, c.expected->token) << c.text;
    EXPECT_EQ(got->caller_url, c.expected->caller_url) << c.text;
    EXPECT_EQ(got->calls, c.expected->calls) << c.text;
  }
}

TEST(InvokeChannel, a_local_page_in_main_gets_each_answer_as_the_command_sent_it) {
  TestAppSpec spec;
  spec.pages = {{"index.html", kPlainPage}};
  TestApp::run(std::move(spec), [](shell::App app, TestApp& recorder) {
    auto window = open_window(app, "main", shell::local_page_url("index.html"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_for_load(*window, "zvk://localhost/index.html"));
    struct Case {
      const char* script;
      json want;
    };
    const Case cases[] = {
        {"return await window.__ZVK_SHELL__.invoke('echo', {a: [1, 'two', null], b: {c: true}})",
         {{"ok", {{"a", {1, "two", nullptr}}, {"b", {{"c", true}}}}}}},
        {"return await window.__ZVK_SHELL__.invoke('echo')", {{"ok", nullptr}}},
        {"return await window.__ZVK_SHELL__.invoke('echo', 'text \"quoted\" \\u2028')",
         {{"ok", "text \"quoted\" \u2028"}}},
        // A string rejection reaches the page as that string, not as an Error.
        {"return await window.__ZVK_SHELL__.invoke('fail', 'Desktop settings lock is unavailable')",
         {{"error", "Desktop settings lock is unavailable"}, {"type", "string"}}},
        {"return await window.__ZVK_SHELL__.invoke('unknown-command')",
         {{"error", shell::refusal_text("unknown-command")}, {"type", "string"}}},
    };
    for (const auto& c : cases)
      EXPECT_EQ(run_js(*window, c.script), c.want) << c.script;
    auto calls = recorder.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().origin.url, "zvk://localhost/index.html");
    EXPECT_EQ(calls.front().origin.window_label, "main");
  });
}

TEST(InvokeChannel, only_granted_pages_in_window_main_reach_the_command_handler) {
  LoopbackServer server;
  ASSERT_NE(server.port(), 0);
  TestAppSpec spec;
  spec.remote_port = server.port();
  spec.pages = {{"index.html", kPlainPage}};
  TestApp::run(std::move(spec), [&](shell::App app, TestApp& recorder) {
    struct Case {
      std::string label;
      std::string url;
      bool allowed;
    };
    const Case cases[] = {
        {"main", server.url("/page?title=granted"), true},
        {"main", server.foreign_url("/page?title=foreign"), false},
        {"second", shell::local_page_url("index.html"), false},
        {"main-2", server.url("/page?title=other-label"), false},
    };
    for (const auto& c : cases) {
      auto window = open_window(app, c.label, c.url);
      ASSERT_TRUE(window);
      ASSERT_TRUE(wait_for_load(*window, c.url)) << c.url;
      json payload = c.label + " " + c.url;
      json got = run_js(*window, "return await window.__ZVK_SHELL__.invoke('echo', " + payload.dump() + ")");
      if (c.allowed) {
        EXPECT_EQ(got, json({{"ok", payload}})) << c.label << " " << c.url;
      } else {
        EXPECT_EQ(got, json({{"error", shell::refusal_text("echo")}, {"type", "string"}}))
            << c.label << " " << c.url;
      }
      EXPECT_EQ(recorder.saw_call("echo", payload), c.allowed) << c.label << " " << c.url;
      close_window(app, *window);
    }
  });
}

TEST(InvokeChannel, a_cross_origin_frame_inside_a_granted_page_has_no_way_to_the_shell) {
  LoopbackServer server;
  ASSERT_NE(server.port(), 0);
  TestAppSpec spec;
  spec.remote_port = server.port();
  TestApp::run(std::move(spec), [&](shell::App app, TestApp& recorder) {
    std::string frame = server.foreign_url("/forging-frame");
    gchar* escaped = g_uri_escape_string(frame.c_str(), nullptr, TRUE);
    std::string host = server.url(std::string("/frame-host?child=") + escaped);
    g_free(escaped);
    auto window = shell::WindowBuilder(app, "main", host)
                      .initialization_script("window.__zvkInitOrder = ['init'];")
                      .build();
    ASSERT_TRUE(window.ok());
    ASSERT_TRUE(wait_for_load(**window, host));
    json report;
    ASSERT_TRUE(pump_until([&] {
      report = run_js(**window, "return window.frameReport");
      return report.contains("ok") && report["ok"].is_object();
    })) << report.dump();
    EXPECT_EQ(report["ok"], json({{"shell", "undefined"},
                                  {"transport", "undefined"},
                                  {"handlers", "undefined"},
                                  {"initScript", "undefined"},
                                  {"parentShell", "blocked"}}));
    // The frame's forged messages were posted before its report; a call of the top page made after the
    // report is answered, and the frame's never reached the handler.
    EXPECT_EQ(run_js(**window, "return await window.__ZVK_SHELL__.invoke('record', 'from-top')"),
              json({{"ok", nullptr}}));
    EXPECT_TRUE(recorder.saw_call("record", "from-top"));
    EXPECT_FALSE(recorder.saw_call("record", "from-frame"));
  });
}

TEST(InvokeChannel, a_call_of_a_replaced_document_is_refused) {
  TestAppSpec spec;
  spec.pages = {{"index.html", kPlainPage}, {"next.html", kPlainPage}};
  TestApp::run(std::move(spec), [&](shell::App app, TestApp& recorder) {
    auto window = open_window(app, "main", shell::local_page_url("index.html"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_for_load(*window, "zvk://localhost/index.html"));
    std::string first_token = web_window(*window).channel().current_token();
    ASSERT_TRUE(window->navigate(shell::local_page_url("next.html")).ok());
    ASSERT_TRUE(wait_for_load(*window, "zvk://localhost/next.html"));
    std::string second_token = web_window(*window).channel().current_token();
    ASSERT_NE(first_token, second_token);

    // Messages as the isolated listener sends them (one call, or a batch), replayed with the old
    // document's token or location.
    struct Case {
      std::string token;
      std::string url;
      const char* payload;
      bool batch;
      bool reaches;
    };
    const Case cases[] = {
        {first_token, "zvk://localhost/index.html", "old token, old location", false, false},
        {first_token, "zvk://localhost/next.html", "old token, current location", false, false},
        {first_token, "zvk://localhost/next.html", "old token, current location, batch", true, false},
        {second_token, "http://127.0.0.1:9/elsewhere", "current token, another origin", false, false},
        {second_token, "http://127.0.0.1:9/elsewhere", "current token, another origin, batch", true, false},
        {second_token, "zvk://localhost/next.html", "current token, current location, batch", true, true},
        {second_token, "zvk://localhost/next.html", "current token, current location", false, true},
    };
    for (const auto& c : cases) {
      json message = {
          {"id", std::string("replay-") + c.payload}, {"command", "record"}, {"payload", c.payload}};
      std::string head = c.token + "\n" + c.url + "\n";
      std::string post = c.batch ? "calls\n" + head + json::array({message.dump(), "not a call", 7}).dump()
                                 : "call\n" + head + message.dump();
      web_window(*window).channel().evaluate_in_channel_world(
          "window.webkit.messageHandlers.zvkShellChannel.postMessage(" + json(post).dump() + ")");
    }
    ASSERT_TRUE(pump_until([&] { return recorder.saw_call("record", "current token, current location"); }));
    pump_for(200ms);
    for (const auto& c : cases)
      EXPECT_EQ(recorder.saw_call("record", c.payload), c.reaches) << c.payload;
  });
}

TEST(InvokeChannel, the_calls_of_one_turn_are_each_answered_when_their_own_answer_is_ready) {
  TestAppSpec spec;
  spec.pages = {{"index.html", kPlainPage}};
  TestApp::run(std::move(spec), [](shell::App app, TestApp&) {
    auto window = open_window(app, "main", shell::local_page_url("index.html"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_for_load(*window, "zvk://localhost/index.html"));
    // One slow call and many quick ones in the same turn: the quick answers do not wait for the slow one,
    // and every promise gets its own call's answer.
    json got = run_js(*window, R"JS(
      const invoke = window.__ZVK_SHELL__.invoke;
      const slow = invoke('hold', 'slow answer');
      const quick = await Promise.all(Array.from({length: 2000}, (_, i) => invoke('echo', {i})));
      const failed = await invoke('fail', 'refused').then(() => 'resolved', (e) => e);
      const released = await invoke('release');
      return {quick: quick.every((v, i) => v.i === i) && quick.length, failed, released, slow: await slow};
    )JS");
    EXPECT_EQ(
        got,
        json({{"ok", {{"quick", 2000}, {"failed", "refused"}, {"released", 1}, {"slow", "slow answer"}}}}));
  });
}

}  // namespace
}  // namespace zvk::gtk_test

// Who may call: the page channel of a real web view, from the local page, a remote page, a foreign
// page, a cross-origin frame, another window and a replaced document.

#include <gio/gunixsocketaddress.h>
#include <gtest/gtest.h>

#include "real_window_harness.h"
#include "shell/authority.h"
#include "shell/gtk/page_channel_server.h"
#include "shell/gtk/page_channel_wire.h"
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

// A window of `label` showing `url`, once it has loaded; nothing (and a failure) when it does not.
std::shared_ptr<shell::Window> open_loaded(shell::App app, const std::string& label, const std::string& url) {
  auto window = open_window(app, label, url);
  if (window && !wait_for_load(*window, url)) {
    ADD_FAILURE() << "window " << label << " did not load " << url;
    return nullptr;
  }
  return window;
}

void close_window(shell::App app, shell::Window& window) {
  std::string label = window.label();
  (void)window.destroy();
  pump_until([&] { return app.get_window(label) == nullptr; }, 5s);
}

TEST(PageChannelWire, reads_each_kind_of_message_and_nothing_else) {
  using shell::gtk::ChannelMessageKind;
  struct Case {
    const char* text;
    std::optional<ChannelMessageKind> kind;
    std::string document;
    std::string caller_url;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"call\n3\nzvk://localhost/index.html\n{\"id\":\"1\"}",
       ChannelMessageKind::Calls,
       "3",
       "zvk://localhost/index.html",
       {"{\"id\":\"1\"}"}},
      // The call text is the rest of the message, line breaks and all.
      {"call\n3\nhttp://127.0.0.1:8/\n{\"a\":\n\"b\"}\n",
       ChannelMessageKind::Calls,
       "3",
       "http://127.0.0.1:8/",
       {"{\"a\":\n\"b\"}\n"}},
      {"call\n3\nu\n", ChannelMessageKind::Calls, "3", "u", {""}},
      // A batch: each text after its length in bytes, line breaks and all.
      {"calls\n3\nu\n3\none3\ntwo", ChannelMessageKind::Calls, "3", "u", {"one", "two"}},
      {"calls\n3\nu\n4\na\nb\n0\n2\n[]", ChannelMessageKind::Calls, "3", "u", {"a\nb\n", "", "[]"}},
      {"calls\n3\nu\n9\ntorn", std::nullopt, "", "", {}},
      {"calls\n3\nu\n3\none\n", std::nullopt, "", "", {}},
      {"calls\n3\nu\nx\none", std::nullopt, "", "", {}},
      {"calls\n3\nu\n-1\none", std::nullopt, "", "", {}},
      {"calls\n3\nu\n\none", std::nullopt, "", "", {}},
      {"calls\n3\nu\n", std::nullopt, "", "", {}},
      {"call\n3\nno text line", std::nullopt, "", "", {}},
      {"document\n4", ChannelMessageKind::Document, "4", "", {}},
      {"document\n", std::nullopt, "", "", {}},
      {"answers\n4\n[\"1\",true,\"null\"]", ChannelMessageKind::Answers, "4", "", {}},
      {"hello\nsecret\n12", ChannelMessageKind::Hello, "", "", {}},
      {"hello\nsecret\n12x", std::nullopt, "", "", {}},
      {"hello\nsecret", std::nullopt, "", "", {}},
      {"other\n3\nu\n{}", std::nullopt, "", "", {}},
      {"", std::nullopt, "", "", {}},
  };
  for (const auto& c : cases) {
    auto got = shell::gtk::parse_channel_message(c.text);
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->kind, *c.kind) << c.text;
    EXPECT_EQ(got->document, c.document) << c.text;
    EXPECT_EQ(got->caller_url, c.caller_url) << c.text;
    EXPECT_EQ(got->calls, c.calls) << c.text;
  }
  auto hello = shell::gtk::parse_channel_message(shell::gtk::hello_message("s3cret", 42));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->hello.secret, "s3cret");
  EXPECT_EQ(hello->hello.page_id, 42u);
  // What calls_message writes reads back as the same calls, one or several.
  for (const std::vector<std::string>& texts : std::vector<std::vector<std::string>>{
           {"{\"id\":\"1\"}"}, {"one", "", "line\nbreaks\n", "\xff bytes"}}) {
    auto calls = shell::gtk::parse_channel_message(shell::gtk::calls_message("5", "zvk://localhost/", texts));
    ASSERT_TRUE(calls);
    EXPECT_EQ(calls->kind, ChannelMessageKind::Calls);
    EXPECT_EQ(calls->document, "5");
    EXPECT_EQ(calls->caller_url, "zvk://localhost/");
    EXPECT_EQ(calls->calls, texts);
  }
  auto answers = shell::gtk::parse_channel_message(shell::gtk::answers_message("4", "[1,\n2]"));
  ASSERT_TRUE(answers);
  EXPECT_EQ(answers->answers, "[1,\n2]");
}

TEST(PageChannelWire, frames_come_out_whole_however_the_bytes_arrive) {
  std::string bytes = shell::gtk::channel_frame("first") + shell::gtk::channel_frame("") +
                      shell::gtk::channel_frame(std::string(70000, 'x'));
  shell::gtk::ChannelFrameReader reader;
  std::vector<std::string> frames;
  bool torn = false;
  // In pieces of 3 bytes: frames split anywhere, the length too.
  for (size_t i = 0; i < bytes.size(); i += 3) {
    reader.append(bytes.data() + i, std::min<size_t>(3, bytes.size() - i));
    while (auto frame = reader.next(torn))
      frames.push_back(*frame);
    ASSERT_FALSE(torn);
  }
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], "first");
  EXPECT_EQ(frames[1], "");
  EXPECT_EQ(frames[2], std::string(70000, 'x'));

  // A frame longer than any the channel sends says the connection is not ours.
  shell::gtk::ChannelFrameReader oversized;
  const char huge[] = {0x7f, 0x00, 0x00, 0x00, 'x'};
  oversized.append(huge, sizeof huge);
  EXPECT_FALSE(oversized.next(torn));
  EXPECT_TRUE(torn);
}

TEST(InvokeChannel, a_local_page_in_main_gets_each_answer_as_the_command_sent_it) {
  TestAppOptions options;
  options.pages = {{"index.html", kPlainPage}};
  TestApp::run(std::move(options), [](shell::App app, TestApp& recorder) {
    auto window = open_loaded(app, "main", shell::local_page_url("index.html"));
    ASSERT_TRUE(window);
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
  TestAppOptions options;
  options.remote_port = server.port();
  options.pages = {{"index.html", kPlainPage}};
  TestApp::run(std::move(options), [&](shell::App app, TestApp& recorder) {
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
      auto window = open_loaded(app, c.label, c.url);
      ASSERT_TRUE(window) << c.url;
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

// WebKit may move a page to another web process when it navigates to another site; the page's channel
// goes with it.
TEST(InvokeChannel, one_window_keeps_its_channel_from_site_to_site) {
  LoopbackServer server;
  ASSERT_NE(server.port(), 0);
  TestAppOptions options;
  options.remote_port = server.port();
  options.pages = {{"index.html", kPlainPage}};
  TestApp::run(std::move(options), [&](shell::App app, TestApp&) {
    auto window = open_loaded(app, "main", shell::local_page_url("index.html"));
    ASSERT_TRUE(window);
    struct Step {
      std::string url;
      bool allowed;
    };
    const Step steps[] = {
        {server.url("/page?title=granted"), true},
        {server.foreign_url("/page?title=foreign"), false},
        {server.url("/page?title=granted-again"), true},
        {shell::local_page_url("index.html"), true},
    };
    for (const auto& step : steps) {
      ASSERT_TRUE(window->navigate(step.url).ok());
      ASSERT_TRUE(wait_for_load(*window, step.url)) << step.url;
      json payload = step.url;
      json got = run_js(*window, "return await window.__ZVK_SHELL__.invoke('echo', " + payload.dump() + ")");
      if (step.allowed) {
        EXPECT_EQ(got, json({{"ok", payload}})) << step.url;
      } else {
        EXPECT_EQ(got, json({{"error", shell::refusal_text("echo")}, {"type", "string"}})) << step.url;
      }
    }
  });
}

TEST(InvokeChannel, a_cross_origin_frame_inside_a_granted_page_has_no_way_to_the_shell) {
  LoopbackServer server;
  ASSERT_NE(server.port(), 0);
  TestAppOptions options;
  options.remote_port = server.port();
  TestApp::run(std::move(options), [&](shell::App app, TestApp& recorder) {
    std::string frame = server.foreign_url("/forging-frame");
    shell::gtk::GCharPtr escaped(g_uri_escape_string(frame.c_str(), nullptr, TRUE));
    std::string host = server.url(std::string("/frame-host?child=") + escaped.get());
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

// A stand-in for a web process on the page channel's socket: says hello for a page and sends messages
// as the shell's module would.
class ForgedWebProcess {
 public:
  ForgedWebProcess(const shell::gtk::PageChannelServer& server, const std::string& secret, uint64_t page_id) {
    socket_ = shell::gtk::adopt(
        g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr));
    auto address = shell::gtk::adopt(g_unix_socket_address_new(server.socket_path().c_str()));
    connected_ = g_socket_connect(socket_.get(), address.get(), nullptr, nullptr);
    if (connected_) send(shell::gtk::hello_message(secret, page_id));
  }
  bool connected() const { return connected_; }
  void send(const std::string& text) {
    std::string frame = shell::gtk::channel_frame(text);
    g_socket_send(socket_.get(), frame.data(), frame.size(), nullptr, nullptr);
  }

 private:
  shell::gtk::GObjectPtr<GSocket> socket_;
  bool connected_ = false;
};

TEST(InvokeChannel, a_call_of_a_replaced_document_or_a_forged_connection_is_refused) {
  TestAppOptions options;
  options.pages = {{"index.html", kPlainPage}, {"next.html", kPlainPage}};
  TestApp::run(std::move(options), [&](shell::App app, TestApp& recorder) {
    auto window = open_loaded(app, "main", shell::local_page_url("index.html"));
    ASSERT_TRUE(window);
    auto& channel = web_window(*window).channel();
    ASSERT_TRUE(pump_until([&] { return !channel.current_document().empty(); }));
    std::string first = channel.current_document();
    ASSERT_TRUE(window->navigate(shell::local_page_url("next.html")).ok());
    ASSERT_TRUE(wait_for_load(*window, "zvk://localhost/next.html"));
    ASSERT_TRUE(pump_until([&] { return channel.current_document() != first; }));
    std::string second = channel.current_document();
    uint64_t page = webkit_web_view_get_page_id(web_window(*window).web_view());

    // Without the secret, a connection is not heard.
    ForgedWebProcess stranger(channel.server(), "not the secret", page);
    ASSERT_TRUE(stranger.connected());
    json message = {{"id", "stranger"}, {"command", "record"}, {"payload", "from a stranger"}};
    stranger.send(shell::gtk::calls_message(second, "zvk://localhost/next.html", {message.dump()}));

    // With it, calls as the module sends them (one, or a batch), of the old document or another origin.
    ForgedWebProcess forged(channel.server(), channel.server().secret(), page);
    ASSERT_TRUE(forged.connected());
    struct Case {
      std::string document;
      std::string url;
      const char* payload;
      bool batch;
      bool reaches;
    };
    const Case cases[] = {
        {first, "zvk://localhost/index.html", "old document, old location", false, false},
        {first, "zvk://localhost/next.html", "old document, current location", false, false},
        {first, "zvk://localhost/next.html", "old document, current location, batch", true, false},
        {second, "http://127.0.0.1:9/elsewhere", "current document, another origin", false, false},
        {second, "http://127.0.0.1:9/elsewhere", "current document, another origin, batch", true, false},
        {second, "zvk://localhost/next.html", "current document, current location, batch", true, true},
        {second, "zvk://localhost/next.html", "current document, current location", false, true},
    };
    for (const auto& c : cases) {
      json call = {{"id", std::string("forged-") + c.payload}, {"command", "record"}, {"payload", c.payload}};
      std::vector<std::string> texts{call.dump()};
      if (c.batch) texts.insert(texts.end(), {"not a call", "7"});
      forged.send(shell::gtk::calls_message(c.document, c.url, texts));
    }
    ASSERT_TRUE(
        pump_until([&] { return recorder.saw_call("record", "current document, current location"); }));
    pump_for(200ms);
    for (const auto& c : cases)
      EXPECT_EQ(recorder.saw_call("record", c.payload), c.reaches) << c.payload;
    EXPECT_FALSE(recorder.saw_call("record", "from a stranger"));
  });
}

TEST(InvokeChannel, a_document_shown_again_calls_again_and_a_replaced_one_gets_no_answers) {
  TestAppOptions options;
  options.pages = {{"index.html", kPlainPage}, {"next.html", kPlainPage}};
  TestApp::run(std::move(options), [&](shell::App app, TestApp& recorder) {
    auto window = open_loaded(app, "main", shell::local_page_url("index.html"));
    ASSERT_TRUE(window);
    // A call still waiting when its document goes: its answer is not the next document's.
    run_js(*window, "window.__ZVK_SHELL__.invoke('hold', 'for the first document'); return 1");
    ASSERT_TRUE(pump_until([&] { return recorder.saw_call("hold", "for the first document"); }));
    ASSERT_TRUE(window->navigate(shell::local_page_url("next.html")).ok());
    ASSERT_TRUE(wait_for_load(*window, "zvk://localhost/next.html"));
    EXPECT_EQ(run_js(*window, "return await window.__ZVK_SHELL__.invoke('release')"), json({{"ok", 1}}));
    EXPECT_EQ(run_js(*window, "return await window.__ZVK_SHELL__.invoke('echo', 'next')"),
              json({{"ok", "next"}}));
    // Back to the first document (from the back-forward cache, or loaded again): it is answered again.
    run_js(*window, "history.back(); return 1");
    ASSERT_TRUE(wait_for_load(*window, "zvk://localhost/index.html"));
    json back;
    EXPECT_TRUE(pump_until([&] {
      back = run_js(*window, "return await window.__ZVK_SHELL__.invoke('echo', 'first again')", 2s);
      return back == json({{"ok", "first again"}});
    })) << back.dump();
  });
}

TEST(InvokeChannel, the_calls_of_one_turn_are_each_answered_when_their_own_answer_is_ready) {
  TestAppOptions options;
  options.pages = {{"index.html", kPlainPage}};
  TestApp::run(std::move(options), [](shell::App app, TestApp&) {
    auto window = open_loaded(app, "main", shell::local_page_url("index.html"));
    ASSERT_TRUE(window);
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

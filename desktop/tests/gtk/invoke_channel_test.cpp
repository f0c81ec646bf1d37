// Who may call: the page channel of a real web view, from the local page, a remote page, a foreign
// page, a cross-origin frame, another window and a replaced document.

#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "../support/loopback_listener.h"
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
      {"call\n3\nzvk://localhost/index.html\nzvk://localhost\n{\"id\":\"1\"}",
       ChannelMessageKind::Calls,
       "3",
       "zvk://localhost/index.html",
       {"{\"id\":\"1\"}"}},
      // The call text is the rest of the message, line breaks and all.
      {"call\n3\nhttp://127.0.0.1:8/\nnull\n{\"a\":\n\"b\"}\n",
       ChannelMessageKind::Calls,
       "3",
       "http://127.0.0.1:8/",
       {"{\"a\":\n\"b\"}\n"}},
      {"call\n3\nu\no\n", ChannelMessageKind::Calls, "3", "u", {""}},
      {"call\n3\nu\n", std::nullopt, "", "", {}},
      // A batch: each text after its length in bytes, line breaks and all.
      {"calls\n3\nu\no\n3\none3\ntwo", ChannelMessageKind::Calls, "3", "u", {"one", "two"}},
      {"calls\n3\nu\no\n4\na\nb\n0\n2\n[]", ChannelMessageKind::Calls, "3", "u", {"a\nb\n", "", "[]"}},
      {"calls\n3\nu\no\n9\ntorn", std::nullopt, "", "", {}},
      {"calls\n3\nu\no\n3\none\n", std::nullopt, "", "", {}},
      {"calls\n3\nu\no\nx\none", std::nullopt, "", "", {}},
      {"calls\n3\nu\no\n-1\none", std::nullopt, "", "", {}},
      {"calls\n3\nu\no\n\none", std::nullopt, "", "", {}},
      {"calls\n3\nu\no\n", std::nullopt, "", "", {}},
      {"call\n3\nno text line", std::nullopt, "", "", {}},
      {"document\n4", ChannelMessageKind::Document, "4", "", {}},
      {"document\n", std::nullopt, "", "", {}},
      {"answers\n4\n[\"1\",true,\"null\"]", ChannelMessageKind::Answers, "4", "", {}},
      {"hello\nsecret\n12\nticket", ChannelMessageKind::Hello, "", "", {}},
      {"hello\nsecret\n12x\nticket", std::nullopt, "", "", {}},
      {"hello\nsecret\n12", std::nullopt, "", "", {}},
      {"hello\nsecret\n12\n", std::nullopt, "", "", {}},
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
  auto hello = shell::gtk::parse_channel_message(shell::gtk::hello_message("s3cret", 42, "t1cket"));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->hello.secret, "s3cret");
  EXPECT_EQ(hello->hello.page_id, 42u);
  EXPECT_EQ(hello->hello.ticket, "t1cket");
  // What calls_message writes reads back as the same calls, one or several.
  for (const std::vector<std::string>& texts : std::vector<std::vector<std::string>>{
           {"{\"id\":\"1\"}"}, {"one", "", "line\nbreaks\n", "\xff bytes"}}) {
    auto calls = shell::gtk::parse_channel_message(
        shell::gtk::calls_message("5", "zvk://localhost/", "zvk://localhost", texts));
    ASSERT_TRUE(calls);
    EXPECT_EQ(calls->caller_origin, "zvk://localhost");
    EXPECT_EQ(calls->kind, ChannelMessageKind::Calls);
    EXPECT_EQ(calls->document, "5");
    EXPECT_EQ(calls->caller_url, "zvk://localhost/");
    EXPECT_EQ(calls->calls, texts);
  }
  auto answers = shell::gtk::parse_channel_message(shell::gtk::answers_message("4", "[1,\n2]"));
  ASSERT_TRUE(answers);
  EXPECT_EQ(answers->answers, "[1,\n2]");
  for (const std::string script : {"a();\nb();\n", ""}) {
    auto evaluate = shell::gtk::parse_channel_message(shell::gtk::evaluate_message(script));
    ASSERT_TRUE(evaluate);
    EXPECT_EQ(evaluate->kind, ChannelMessageKind::Evaluate);
    EXPECT_EQ(evaluate->script, script);
  }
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

TEST(InvokeChannel, an_evaluated_script_runs_in_the_main_world_of_the_document_shown) {
  TestAppOptions options;
  options.pages = {{"index.html", kPlainPage}, {"other.html", kPlainPage}};
  TestApp::run(std::move(options), [](shell::App app, TestApp&) {
    auto window = open_loaded(app, "main", shell::local_page_url("index.html"));
    ASSERT_TRUE(window);
    const auto evaluated_count = [&] { return run_js(*window, "return window.evaluated || 0"); };
    // A throwing script is the page's own business; the next one still runs.
    window->evaluate_script("throw new Error('from the client');");
    window->evaluate_script("window.evaluated = (window.evaluated || 0) + 1;");
    ASSERT_TRUE(pump_until([&] { return evaluated_count() == json{{"ok", 1}}; }, 5s)) << evaluated_count();
    ASSERT_TRUE(window->navigate(shell::local_page_url("other.html")));
    ASSERT_TRUE(wait_for_load(*window, shell::local_page_url("other.html")));
    EXPECT_EQ(evaluated_count(), (json{{"ok", 0}})) << "a new document";
    window->evaluate_script("window.evaluated = 7;");
    EXPECT_TRUE(pump_until([&] { return evaluated_count() == json{{"ok", 7}}; }, 5s)) << evaluated_count();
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
    auto& channel = web_window(*window).channel();
    std::string page = std::to_string(webkit_web_view_get_page_id(web_window(*window).web_view()));
    std::set<std::string> documents;
    for (const auto& step : steps) {
      ASSERT_TRUE(window->navigate(step.url).ok());
      ASSERT_TRUE(wait_for_load(*window, step.url)) << step.url;
      // Each document's identity is its own, though each web process counts its documents from 1.
      ASSERT_TRUE(pump_until([&] { return !documents.contains(channel.current_document()); })) << step.url;
      EXPECT_EQ(channel.current_document().rfind(page + "-", 0), 0u) << channel.current_document();
      documents.insert(channel.current_document());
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

// A raw connection to the channel's socket, as any process of the user could make.
class RawConnection {
 public:
  explicit RawConnection(const shell::gtk::PageChannelServer& server) {
    socket_ = shell::gtk::adopt(
        g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr));
    auto address = shell::gtk::adopt(g_unix_socket_address_new(server.socket_path().c_str()));
    connected_ = g_socket_connect(socket_.get(), address.get(), nullptr, nullptr);
    g_socket_set_blocking(socket_.get(), FALSE);
  }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) {
    g_socket_send(socket_.get(), bytes.data(), bytes.size(), nullptr, nullptr);
  }
  // Whether the other end has closed the connection (a read gives its end).
  bool closed_by_server() {
    char byte;
    GError* raw = nullptr;
    gssize got = g_socket_receive(socket_.get(), &byte, 1, nullptr, &raw);
    shell::gtk::GErrorPtr error(raw);
    return got == 0 || (got < 0 && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK));
  }

 private:
  shell::gtk::GObjectPtr<GSocket> socket_;
  bool connected_ = false;
};

// A stand-in for a web process on the page channel's socket: says hello for a page and sends messages
// as the shell's module would.
class ForgedWebProcess {
 public:
  ForgedWebProcess(const shell::gtk::PageChannelServer& server, const std::string& secret, uint64_t page_id,
                   const std::string& ticket)
      : connection_(server) {
    if (connected()) send(shell::gtk::hello_message(secret, page_id, ticket));
  }
  bool connected() const { return connection_.connected(); }
  void send(const std::string& text) { connection_.send(shell::gtk::channel_frame(text)); }
  bool closed_by_server() { return connection_.closed_by_server(); }

 private:
  RawConnection connection_;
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

    // Without the secret, or without a ticket the page gave, a connection is not heard; nor is a second
    // connection with a ticket used already.
    std::string ticket = channel.give_ticket();
    struct Stranger {
      std::string secret;
      std::string ticket;
      const char* payload;
    };
    const Stranger strangers[] = {
        {"not the secret", channel.give_ticket(), "without the secret"},
        {channel.server().secret(), "a ticket nobody gave", "without a ticket"},
    };
    std::vector<std::unique_ptr<ForgedWebProcess>> unheard;
    for (const auto& stranger : strangers) {
      unheard.push_back(
          std::make_unique<ForgedWebProcess>(channel.server(), stranger.secret, page, stranger.ticket));
      ASSERT_TRUE(unheard.back()->connected());
      json message = {{"id", "stranger"}, {"command", "record"}, {"payload", stranger.payload}};
      unheard.back()->send(shell::gtk::calls_message(second, "zvk://localhost/next.html", "zvk://localhost",
                                                     {message.dump()}));
    }

    // With both, calls as the module sends them (one, or a batch), of the old document, another origin
    // or an opaque origin.
    ForgedWebProcess forged(channel.server(), channel.server().secret(), page, ticket);
    ASSERT_TRUE(forged.connected());
    ForgedWebProcess reused(channel.server(), channel.server().secret(), page, ticket);
    ASSERT_TRUE(reused.connected());
    json again = {{"id", "reused"}, {"command", "record"}, {"payload", "with a used ticket"}};
    reused.send(
        shell::gtk::calls_message(second, "zvk://localhost/next.html", "zvk://localhost", {again.dump()}));
    struct Case {
      std::string document;
      std::string url;
      std::string origin;
      const char* payload;
      bool batch;
      bool reaches;
    };
    const std::string local = "zvk://localhost";
    const Case cases[] = {
        {first, "zvk://localhost/index.html", local, "old document, old location", false, false},
        {first, "zvk://localhost/next.html", local, "old document, current location", false, false},
        {first, "zvk://localhost/next.html", local, "old document, current location, batch", true, false},
        {second, "http://127.0.0.1:9/elsewhere", local, "current document, another origin", false, false},
        {second, "http://127.0.0.1:9/elsewhere", local, "current document, another origin, batch", true,
         false},
        {second, "zvk://localhost/next.html", "null", "current document, opaque origin", false, false},
        {second, "zvk://localhost/next.html", local, "current document, current location, batch", true, true},
        {second, "zvk://localhost/next.html", local, "current document, current location", false, true},
    };
    for (const auto& c : cases) {
      json call = {{"id", std::string("forged-") + c.payload}, {"command", "record"}, {"payload", c.payload}};
      std::vector<std::string> texts{call.dump()};
      if (c.batch) texts.insert(texts.end(), {"not a call", "7"});
      forged.send(shell::gtk::calls_message(c.document, c.url, c.origin, texts));
    }
    // The forged connection's calls are handled in the order sent, and its last one reaches: once it has,
    // the ones before it have had their turn. A connection refused at its hello is closed there, before
    // any call of it is read: its end is the mark that none will be.
    ASSERT_TRUE(
        pump_until([&] { return recorder.saw_call("record", "current document, current location"); }));
    for (auto& stranger : unheard)
      EXPECT_TRUE(pump_until([&] { return stranger->closed_by_server(); }));
    EXPECT_TRUE(pump_until([&] { return reused.closed_by_server(); }));
    for (const auto& c : cases)
      EXPECT_EQ(recorder.saw_call("record", c.payload), c.reaches) << c.payload;
    for (const auto& stranger : strangers)
      EXPECT_FALSE(recorder.saw_call("record", stranger.payload)) << stranger.payload;
    EXPECT_FALSE(recorder.saw_call("record", "with a used ticket"));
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

// WebKit tells of a commit over its own connection, which a busy client may read after the first calls
// of the committed document: a commit heard late forgets only the calls of the document being left.
TEST(InvokeChannel, a_call_read_before_its_documents_commit_is_heard_is_answered) {
  TestAppOptions options;
  options.pages = {{"index.html", kPlainPage}};
  TestApp::run(std::move(options), [&](shell::App app, TestApp& recorder) {
    auto window = open_loaded(app, "main", shell::local_page_url("index.html"));
    ASSERT_TRUE(window);
    auto& channel = web_window(*window).channel();
    ASSERT_TRUE(pump_until([&] { return !channel.current_document().empty(); }));
    run_js(*window, "window.held = window.__ZVK_SHELL__.invoke('hold', 'before the commit'); return 1");
    ASSERT_TRUE(pump_until([&] { return recorder.saw_call("hold", "before the commit"); }));
    channel.document_committed();
    EXPECT_EQ(run_js(*window, "return await window.__ZVK_SHELL__.invoke('release')"), json({{"ok", 1}}));
    EXPECT_EQ(run_js(*window, "return await window.held", 5s), json({{"ok", "before the commit"}}));
  });
}

// The view names a location of another origin before its document's own calls stop coming (its next
// load started, or the commit of a document that has already called has not been heard yet): the calls
// wait for the view. A load that never gets an answer (its server takes the connection and says
// nothing) keeps the view's location at the other origin for as long as the test needs.
class ViewElsewhere {
 public:
  explicit ViewElsewhere(shell::Window& window) : view_(web_window(window).web_view()) {}
  bool go() {
    webkit_web_view_load_uri(view_, url_.c_str());
    return pump_until([&] { return shows(url_); });
  }
  bool come_back(const std::string& url) {
    webkit_web_view_stop_loading(view_);
    return pump_until([&] { return shows(url); });
  }
  // The load is answered after all: its page replaces the one shown. The loads stopped before left
  // their connections behind: every connection gets the page.
  bool answer_with_a_page() {
    const std::string body = "<!doctype html><title>elsewhere</title><p>elsewhere</p>";
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    return pump_until([&] {
      pollfd waiting{silent_.fd(), POLLIN, 0};
      while (::poll(&waiting, 1, 0) > 0) {
        const int connection = ::accept4(silent_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) break;
        char request[65536];  // read first: a socket closed with bytes unread resets its connection
        (void)::recv(connection, request, sizeof request, MSG_DONTWAIT);
        (void)::send(connection, response.data(), response.size(), MSG_NOSIGNAL);
        ::close(connection);
      }
      const char* uri = webkit_web_view_get_uri(view_);
      return g_strcmp0(uri, url_.c_str()) == 0 && !webkit_web_view_is_loading(view_);
    });
  }

 private:
  bool shows(const std::string& url) const {
    return g_strcmp0(webkit_web_view_get_uri(view_), url.c_str()) == 0;
  }
  test::LoopbackListener silent_;
  WebKitWebView* view_;
  std::string url_ = silent_.origin("http") + "/never-answered";
};

TEST(InvokeChannel, calls_made_while_the_view_names_another_origin_wait_for_it_within_a_bound) {
  TestAppOptions options;
  options.pages = {{"index.html", kPlainPage}};
  TestApp::run(std::move(options), [&](shell::App app, TestApp& recorder) {
    const std::string index = shell::local_page_url("index.html");
    auto window = open_loaded(app, "main", index);
    ASSERT_TRUE(window);
    auto& channel = web_window(*window).channel();
    ViewElsewhere elsewhere(*window);

    // Seventeen turns of calls: the oldest beyond the bound is refused at once, the rest are answered
    // when the view names the page's own location again, in the order made.
    ASSERT_TRUE(elsewhere.go());
    run_js(*window, R"JS(
      window.waiting = [];
      for (let i = 0; i < 17; i++) {
        window.waiting.push(window.__ZVK_SHELL__.invoke('echo', i).catch((e) => 'refused: ' + e));
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      return 1;
    )JS");
    ASSERT_TRUE(pump_until([&] { return channel.held_messages() == shell::gtk::kMaxHeldMessages; }));
    EXPECT_FALSE(recorder.saw_call("echo", 0));
    ASSERT_TRUE(elsewhere.come_back(index));
    json expected = json::array({std::string("refused: ") + shell::gtk::kTooManyCallsHeldText});
    for (int i = 1; i < 17; i++)
      expected.push_back(i);
    EXPECT_EQ(run_js(*window, "return await Promise.all(window.waiting)"), json({{"ok", expected}}));
    std::vector<int> heard;
    for (const auto& call : recorder.calls())
      if (call.command == "echo") heard.push_back(call.payload.get<int>());
    EXPECT_EQ(heard, std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));

    // A call still waiting when the view names another location for longer than the bound is refused.
    ASSERT_TRUE(elsewhere.go());
    run_js(
        *window,
        "window.late = window.__ZVK_SHELL__.invoke('echo', 'late').catch((e) => 'refused: ' + e); return 1");
    ASSERT_TRUE(pump_until([&] { return channel.held_messages() == 1; }));
    EXPECT_EQ(run_js(*window, "return await window.late", shell::gtk::kHeldCallsDeadline + 5s),
              json({{"ok", std::string("refused: ") + shell::gtk::kCallsHeldTooLongText}}));
    EXPECT_FALSE(recorder.saw_call("echo", "late"));

    // The calls of a document that the other origin's document replaces meanwhile never reach the handler.
    ASSERT_TRUE(elsewhere.come_back(index));
    ASSERT_TRUE(elsewhere.go());
    run_js(*window, "window.__ZVK_SHELL__.invoke('record', 'from the replaced page'); return 1");
    ASSERT_TRUE(pump_until([&] { return channel.held_messages() == 1; }));
    ASSERT_TRUE(elsewhere.answer_with_a_page());
    EXPECT_TRUE(pump_until([&] { return channel.held_messages() == 0; }));
    EXPECT_FALSE(recorder.saw_call("record", "from the replaced page"));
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

// No call, turn of calls or answer is too long for the page's connection: what would not fit in one of
// its frames fails on its own, the rest of the turn is answered, and the page can call again, before and
// after a reload.
TEST(InvokeChannel, calls_and_answers_too_long_for_a_frame_fail_alone_and_the_page_calls_on) {
  TestAppOptions options;
  options.pages = {{"index.html", kPlainPage}};
  TestApp::run(std::move(options), [](shell::App app, TestApp&) {
    auto window = open_loaded(app, "main", shell::local_page_url("index.html"));
    ASSERT_TRUE(window);
    const json plain = run_js(*window, "return await window.__ZVK_SHELL__.invoke('echo', 'plain')");
    ASSERT_EQ(plain, json({{"ok", "plain"}}));
    struct Case {
      const char* what;
      const char* script;
      json want;
    };
    const Case cases[] = {
        {"seven calls of 10 MB in one turn", R"JS(
          const big = (i) => String(i).repeat(10 * 1000 * 1000);
          const got = await Promise.all(Array.from({length: 7}, (_, i) => window.__ZVK_SHELL__.invoke('echo', big(i))));
          return got.map((v, i) => v === big(i));
        )JS",
         json({{"ok", {true, true, true, true, true, true, true}}})},
        {"a call longer than a frame between two short ones", R"JS(
          const invoke = window.__ZVK_SHELL__.invoke;
          const settled = (p) => p.then((v) => ['ok', v], (e) => ['error', e]);
          return await Promise.all([settled(invoke('echo', 'before')),
                                    settled(invoke('echo', 'x'.repeat(65 * 1024 * 1024))),
                                    settled(invoke('echo', 'after'))]);
        )JS",
         json::parse(R"({"ok": [["ok", "before"],
                                ["error", "The page call is too large for the page channel, which carries at most 64 MiB at once"],
                                ["ok", "after"]]})")},
        {"an answer longer than a frame", R"JS(
          const invoke = window.__ZVK_SHELL__.invoke;
          const settled = (p) => p.then((v) => ['ok', v.length], (e) => ['error', e]);
          return await Promise.all([settled(invoke('echo', 'a"'.repeat(14 * 1024 * 1024))),
                                    settled(invoke('echo', 'after'))]);
        )JS",
         json({{"ok", json::parse(R"([["error", ")" + std::string(shell::gtk::kAnswerTooLargeText) +
                                  R"("], ["ok", 5]])")}})},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(run_js(*window, c.script, 60s), c.want) << c.what;
      EXPECT_EQ(run_js(*window, "return await window.__ZVK_SHELL__.invoke('echo', 'plain')"), plain)
          << c.what;
    }
    (void)run_js(*window, "window.before_reload = true; return 0");
    webkit_web_view_reload(web_window(*window).web_view());
    ASSERT_TRUE(pump_until(
        [&] {
          return run_js(*window, "return window.before_reload === undefined") == json({{"ok", true}});
        },
        15s));
    EXPECT_EQ(run_js(*window, "return await window.__ZVK_SHELL__.invoke('echo', 'plain')"), plain)
        << "after a reload";
  });
}

// A connection that ends for any other reason: the calls waiting for answers fail, and the page
// connects again.
TEST(InvokeChannel, when_the_connection_ends_the_waiting_calls_fail_and_the_page_connects_again) {
  TestAppOptions options;
  options.pages = {{"index.html", kPlainPage}};
  TestApp::run(std::move(options), [](shell::App app, TestApp&) {
    auto window = open_loaded(app, "main", shell::local_page_url("index.html"));
    ASSERT_TRUE(window);
    EXPECT_EQ(run_js(*window, R"JS(
      window.held = window.__ZVK_SHELL__.invoke('hold', 'never').then((v) => ['ok', v], (e) => ['error', e]);
      return await window.__ZVK_SHELL__.invoke('echo', 'sent');
    )JS"),
              json({{"ok", "sent"}}));
    web_window(*window).channel().drop_connection_for_test();
    EXPECT_EQ(
        run_js(*window, "return await window.held"),
        json::parse(
            R"({"ok": ["error", "The page's connection to the desktop client ended before the call was answered"]})"));
    EXPECT_EQ(run_js(*window, "return await window.__ZVK_SHELL__.invoke('echo', 'again')"),
              json({{"ok", "again"}}));
    EXPECT_EQ(run_js(*window, "return await window.__ZVK_SHELL__.invoke('release')"), json({{"ok", 1}}));
  });
}

// A document of a granted origin that its server sandboxed has an opaque origin: it is refused, whatever
// its URL and whatever its script makes of self.origin.
TEST(InvokeChannel, a_sandboxed_document_of_a_granted_origin_is_refused) {
  LoopbackServer server;
  ASSERT_NE(server.port(), 0);
  TestAppOptions options;
  options.remote_port = server.port();
  TestApp::run(std::move(options), [&](shell::App app, TestApp& recorder) {
    auto window = open_loaded(app, "main", server.url("/sandboxed?title=isolated"));
    ASSERT_TRUE(window);
    EXPECT_EQ(run_js(*window, "return self.origin"), json({{"ok", "null"}}));
    json got = run_js(*window, R"JS(
      Object.defineProperty(window, 'origin', {value: location.origin});
      return await window.__ZVK_SHELL__.invoke('record', 'from a sandbox');
    )JS");
    EXPECT_EQ(got, json({{"error", shell::refusal_text("record")}, {"type", "string"}}));
    EXPECT_FALSE(recorder.saw_call("record", "from a sandbox"));
    // The same page unsandboxed is granted.
    ASSERT_TRUE(window->navigate(server.url("/page?title=open")).ok());
    ASSERT_TRUE(wait_for_load(*window, server.url("/page?title=open")));
    EXPECT_EQ(run_js(*window, "return await window.__ZVK_SHELL__.invoke('echo', 'open')"),
              json({{"ok", "open"}}));
  });
}

// Payloads the strict reader refuses are answered with the reason, and the client goes on.
TEST(InvokeChannel, a_call_the_strict_reader_refuses_is_answered_with_the_reason) {
  TestAppOptions options;
  options.pages = {{"index.html", kPlainPage}};
  TestApp::run(std::move(options), [&](shell::App app, TestApp& recorder) {
    auto window = open_loaded(app, "main", shell::local_page_url("index.html"));
    ASSERT_TRUE(window);
    struct Case {
      const char* what;
      const char* payload;  // script
      const char* reason;
    };
    // The page's script writes the message text itself (JSON.stringify cannot write such nesting; a
    // hostile page replaces it), under the id the page API gave the call.
    const Case cases[] = {
        {"200,000-deep array", "'['.repeat(200000) + ']'.repeat(200000)", "nests deeper than 128 levels"},
        {"title cut in an emoji", "'{\"title\":\"Order filled \\\\ud83d\"}'", "JSON syntax error"},
    };
    for (const auto& c : cases) {
      json got = run_js(*window, std::string(R"JS(
        const write = JSON.stringify;
        JSON.stringify = (message) => '{"id":' + write(message.id) + ',"command":"record","payload":' + )JS") +
                                     c.payload + R"JS( + '}';
        try {
          return await window.__ZVK_SHELL__.invoke('record', null);
        } finally {
          JSON.stringify = write;
        }
      )JS");
      ASSERT_TRUE(got.contains("error")) << c.what << ": " << got.dump().substr(0, 200);
      std::string error = got["error"].get<std::string>();
      EXPECT_TRUE(error.starts_with("The page call message is malformed")) << c.what << ": " << error;
      EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_EQ(run_js(*window, "return await window.__ZVK_SHELL__.invoke('echo', 'still here')"),
              json({{"ok", "still here"}}));
  });
}

// The channel's socket is the user's: under $XDG_RUNTIME_DIR (the test session sets it), in a folder
// only the user may enter.
TEST(InvokeChannel, the_socket_lives_in_a_private_folder_of_the_runtime_folder) {
  TestAppOptions options;
  options.pages = {{"index.html", kPlainPage}};
  TestApp::run(std::move(options), [&](shell::App app, TestApp&) {
    auto window = open_loaded(app, "main", shell::local_page_url("index.html"));
    ASSERT_TRUE(window);
    const auto& server = web_window(*window).channel().server();
    std::string runtime = g_getenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(server.folder().rfind(runtime + "/zvk-page-channel-", 0), 0u) << server.folder();
    EXPECT_EQ(server.socket_path(), server.folder() + "/channel");
    GStatBuf info{};
    ASSERT_EQ(g_stat(server.folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  });
}

TEST(InvokeChannel, connections_that_never_say_hello_are_bounded_in_number_size_and_time) {
  TestAppOptions options;
  options.pages = {{"index.html", kPlainPage}};
  TestApp::run(std::move(options), [&](shell::App app, TestApp&) {
    auto window = open_loaded(app, "main", shell::local_page_url("index.html"));
    ASSERT_TRUE(window);
    const auto& server = web_window(*window).channel().server();
    ASSERT_TRUE(pump_until([&] { return server.waiting_connections() == 0; }));
    // A first frame longer than a hello is the end of the connection.
    RawConnection oversized(server);
    ASSERT_TRUE(oversized.connected());
    oversized.send(shell::gtk::channel_frame(std::string(shell::gtk::kMaxHelloFrame + 1, 'x')));
    EXPECT_TRUE(pump_until([&] { return oversized.closed_by_server(); }, 5s));
    // Silent ones: no more than the cap wait at once, and those that do are closed at the deadline.
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (std::size_t i = 1; i <= shell::gtk::kMaxConnectionsBeforeHello; ++i) {
      silent.push_back(std::make_unique<RawConnection>(server));
      ASSERT_TRUE(silent.back()->connected());
      ASSERT_TRUE(pump_until([&] { return server.waiting_connections() == i; }))
          << server.waiting_connections();
    }
    RawConnection one_too_many(server);
    ASSERT_TRUE(one_too_many.connected());
    EXPECT_TRUE(pump_until([&] { return one_too_many.closed_by_server(); }, 5s));
    EXPECT_TRUE(pump_until(
        [&] {
          return std::all_of(silent.begin(), silent.end(), [](auto& c) { return c->closed_by_server(); });
        },
        shell::gtk::kHelloDeadline + 5s));
    EXPECT_EQ(server.waiting_connections(), 0u);
    // The page's own channel is untouched.
    EXPECT_EQ(run_js(*window, "return await window.__ZVK_SHELL__.invoke('echo', 'after the flood')"),
              json({{"ok", "after the flood"}}));
  });
}

}  // namespace
}  // namespace zvk::gtk_test

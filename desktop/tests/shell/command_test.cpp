/*
 * Checks how command arguments are read from a call's payload and how their failures are worded,
 * how a Reply delivers exactly one answer, and how page calls travel from the headless backend
 * through the invoke handler and back. The argument readers take a CommandCall, usually built by
 * call_with, and return a Result. Each error sentence starts with the argument name and the
 * command name. A Reply wraps a delivery callback: its copies share one answer, the first resolve
 * or reject wins and is delivered, and a reply dropped unanswered delivers a failure. The
 * PageCalls fixture installs a handler that answers at once, answers later from another thread, or
 * declines the command.
 */
#include "shell/command.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell/arguments.h"
#include "support/record_reader.h"
#include "test_app.h"

namespace zvk::shell {
namespace {

using testing::TestApp;

// Two optional flags read by read_patch; a missing key leaves the member empty, as the successful
// case in RecordsCarryTheRecordReadersCause shows for a.
struct Patch {
  std::optional<bool> a;
  std::optional<bool> b;
};

Result<Patch> read_patch(const nlohmann::json& value) {
  // The two strings are the expectation names that appear in the errors: a value of the wrong kind
  // reports the first, and an array that is too short reports the second, so an array of 1 gives
  // "invalid length 1, expected struct Patch with 2 elements".
  RecordReader r(value, "struct Patch", "struct Patch with 2 elements");
  Patch p;
  p.a = r.field<std::optional<bool>>("a");
  p.b = r.field<std::optional<bool>>("b");
  // A failure reported by finish returns early through ZVK_TRY instead of yielding a partly read
  // Patch.
  ZVK_TRY(r.finish());
  return p;
}

// Builds a call with a default App and a Reply with no callback; only the command name and the
// payload matter to the argument readers tested here.
CommandCall call_with(Payload payload, std::string command = "desktop_x") {
  return CommandCall{std::move(command), std::move(payload), {}, App(), Reply("desktop_x", nullptr)};
}

TEST(Arguments, FailureTextsNameTheKeyAndTheCommand) {
  using nlohmann::json;
  struct Case {
    const char* what;
    Payload payload;
    std::string want;
  };
  // Every failure sentence starts with this prefix, which names the key and the command, and the
  // reader's cause follows it.
  const std::string prefix = "invalid args `url` for command `desktop_x`: ";
  // A missing payload, an empty object and a top-level array all report the key as missing. Only a
  // bytes payload gets its own cause, and a value of the wrong type reports its JSON type and the
  // type expected.
  const Case cases[] = {
      {"no payload", json(), prefix + "command desktop_x missing required key url"},
      {"empty object", json::object(), prefix + "command desktop_x missing required key url"},
      {"an array payload", json::array({"https://a"}), prefix + "command desktop_x missing required key url"},
      {"bytes", Bytes{1, 2},
       prefix + "command desktop_x expected a value for key url but the IPC call used a bytes payload"},
      {"a number", json{{"url", 5}}, prefix + "invalid type: integer 5, expected a string"},
      {"null", json{{"url", nullptr}}, prefix + "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = arg_string(call_with(c.payload), "url");
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().sentence(), c.want) << c.what;
  }
  // The same reader succeeds once the key holds a string, so the failures above come from the
  // payload alone.
  EXPECT_EQ(arg_string(call_with(json{{"url", "https://a"}}), "url").value(), "https://a");
}

TEST(Arguments, OptionalTextIsNoneWhenMissingOrNull) {
  using nlohmann::json;
  EXPECT_EQ(arg_optional_string(call_with(json()), "text").value(), std::nullopt);
  EXPECT_EQ(arg_optional_string(call_with(json::object()), "text").value(), std::nullopt);
  EXPECT_EQ(arg_optional_string(call_with(json{{"text", nullptr}}), "text").value(), std::nullopt);
  // An empty string is a present value, not none; only an absent key or null gives nullopt.
  EXPECT_EQ(arg_optional_string(call_with(json{{"text", ""}}), "text").value(),
            std::optional<std::string>(""));
  auto number = arg_optional_string(call_with(json{{"text", 1.5}}), "text");
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(
      number.error().sentence(),
      "invalid args `text` for command `desktop_x`: invalid type: floating point 1.5, expected a string");
  // A bytes payload fails even for an optional argument, instead of being treated as absent.
  auto bytes = arg_optional_string(call_with(Bytes{}), "text");
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(
      bytes.error().sentence(),
      "invalid args `text` for command `desktop_x`: command desktop_x expected a value for key text but the "
      "IPC call used a bytes payload");
}

TEST(Arguments, RecordsCarryTheRecordReadersCause) {
  using nlohmann::json;
  struct Case {
    json payload;
    std::string cause;
  };
  // An array is read by position against Patch's two fields, so one element is too few and three
  // are too many. A bare number fails the record type, and an absent key is reported as missing.
  const Case cases[] = {
      {json{{"patch", json::array({true})}}, "invalid length 1, expected struct Patch with 2 elements"},
      {json{{"patch", json::array({true, false, true})}},
       "invalid length 3, expected fewer elements in array"},
      {json{{"patch", 3}}, "invalid type: integer 3, expected struct Patch"},
      {json::object(), "command desktop_x missing required key patch"},
  };
  for (const auto& c : cases) {
    auto r = arg_record<Patch>(call_with(c.payload), "patch", read_patch);
    ASSERT_FALSE(r.ok()) << c.payload.dump();
    EXPECT_EQ(r.error().sentence(), "invalid args `patch` for command `desktop_x`: " + c.cause)
        << c.payload.dump();
  }
  // An object needs neither key: a is left empty, b is false, and the unknown key other does not
  // fail the read.
  auto ok = arg_record<Patch>(call_with(json{{"patch", {{"b", false}, {"other", 1}}}}), "patch", read_patch);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->a, std::nullopt);
  EXPECT_EQ(ok->b, false);
}

// arg_state needs only kManagedTypeName from this type, and its value is the type name that
// appears in the failure text.
struct DesktopStateLike {
  static constexpr std::string_view kManagedTypeName = "zvk_quorvel_desktop::DesktopState";
};

TEST(Arguments, UnmanagedStateNamesTheArgumentTheCommandAndTheType) {
  TestApp t;
  t.build();
  CommandCall call{"desktop_info", nlohmann::json(), {}, t.app, Reply("desktop_info", nullptr)};
  auto r = arg_state<DesktopStateLike>(call, "state");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error().sentence(),
      "state not managed for argument `state` of command `desktop_info`: state() called before manage() for "
      "zvk_quorvel_desktop::DesktopState");
  // Managing a value of the type after the first failure makes the same call succeed, so a failed
  // lookup is not remembered between arg_state calls.
  t.app.manage(DesktopStateLike{});
  EXPECT_TRUE(arg_state<DesktopStateLike>(call, "state").ok());
}

TEST(Reply, TheFirstAnswerWinsAndLaterOnesAreIgnored) {
  std::vector<ReplyOutcome> delivered;
  Reply reply("c", [&](ReplyOutcome o) { delivered.push_back(std::move(o)); });
  // resolve returns true only for the call that settles the reply; the later reject and resolve
  // return false and deliver nothing.
  EXPECT_TRUE(reply.resolve("{\"a\":1}"));
  EXPECT_FALSE(reply.reject("late"));
  EXPECT_FALSE(reply.resolve("2"));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(delivered[0].ok);
  EXPECT_EQ(delivered[0].success_json, "{\"a\":1}");
}

TEST(Reply, RacingThreadsAnswerExactlyOnce) {
  std::atomic<int> deliveries{0};
  Reply reply("c", [&](ReplyOutcome) { ++deliveries; });
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread holds its own copy of reply, yet exactly one of the eight calls wins and exactly
    // one delivery happens, so the copies share one answer. Odd threads resolve and even threads
    // reject.
    threads.emplace_back([reply, &winners, i]() mutable {
      if (i % 2 ? reply.resolve("null") : reply.reject("no")) ++winners;
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(deliveries.load(), 1);
}

TEST(Reply, AnUnansweredReplySaysSoWhenItGoesAway) {
  std::vector<ReplyOutcome> delivered;
  {
    // The reply leaves scope with neither resolve nor reject called, and its destruction delivers
    // a failure that names the command.
    Reply reply("desktop_x", [&](ReplyOutcome o) { delivered.push_back(std::move(o)); });
  }
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_FALSE(delivered[0].ok);
  EXPECT_EQ(delivered[0].failure, "Command desktop_x did not answer");
}

// ---- page calls through the shell

struct PageCalls : ::testing::Test {
  TestApp t;
  // Commands that reached the handler, in order, whether or not it answered them.
  std::vector<std::string> handled;
  // The headless record of the main window, where delivered replies are kept by call id.
  std::shared_ptr<headless::HeadlessWindow> window;

  void SetUp() override {
    AppBuilder builder;
    // The handler returns true when it took the call and false when it does not know the command;
    // a false return is what produces the not-found reply.
    builder.invoke_handler([this](CommandCall& call) {
      handled.push_back(call.command);
      if (call.command == "cmd") {
        // Echoes the calling page's origin URL, so the test can check that the origin reaches the
        // handler unchanged.
        call.reply.resolve("{\"from\":\"" + call.origin.url + "\"}");
        return true;
      }
      if (call.command == "slow") {
        // Answered later from another thread, as a task command does.
        std::thread([call = std::move(call)]() mutable { call.reply.reject("later"); }).detach();
        return true;
      }
      return false;
    });
    // The three names given to the context are the commands the tests call; the refusal test shows
    // that cmd from an origin outside the grants is still refused.
    t.build(std::move(builder), t.context({"cmd", "slow", "unknown_to_handler"}));
    t.main_window();
    window = t.backend->window("main");
  }
};

TEST_F(PageCalls, AnAllowedCallReachesTheHandlerAndAMainThreadAnswerIsDeliveredAtOnce) {
  // page_call returns the id under which the window's reply is stored.
  auto id = t.backend->page_call("main", "https://app.example.com/trade?x=1", "cmd");
  // No pass through the main loop: the backend has the answer when the call returns.
  ASSERT_TRUE(window->replies.contains(id));
  EXPECT_TRUE(window->replies[id].ok);
  EXPECT_EQ(window->replies[id].success_json, "{\"from\":\"https://app.example.com/trade?x=1\"}");
}

TEST_F(PageCalls, ARefusedCallNeverReachesTheHandler) {
  // One call comes from a foreign origin to an existing window, and the other from an allowed
  // origin to a window that does not exist. pump then runs any queued work, so a late delivery
  // would show.
  auto foreign = t.backend->page_call("main", "https://evil.example/", "cmd");
  auto other = t.backend->page_call("other", "https://app.example.com/", "cmd");
  t.backend->pump();
  EXPECT_TRUE(handled.empty());
  EXPECT_EQ(window->replies[foreign].failure, "Command cmd not allowed by the client's access grants");
  // The window "other" does not exist: its reply has nowhere to go.
  EXPECT_FALSE(window->replies.contains(other));
}

TEST_F(PageCalls, AnUnknownCommandIsNotFound) {
  auto id = t.backend->page_call("main", "zvk://localhost/index.html", "unknown_to_handler");
  t.backend->pump();
  // The handler does see the unknown command; the not-found failure comes from its false return.
  EXPECT_EQ(handled, std::vector<std::string>{"unknown_to_handler"});
  EXPECT_FALSE(window->replies[id].ok);
  EXPECT_EQ(window->replies[id].failure, "Command unknown_to_handler not found");
}

TEST_F(PageCalls, AnAnswerFromAnotherThreadIsDeliveredOnTheMainThread) {
  auto id = t.backend->page_call("main", "zvk://localhost/index.html", "slow");
  // The answer is posted from the detached thread and reaches the window only when pump runs on
  // this thread, so the loop pumps until it appears, and yield lets the other thread run.
  while (!window->replies.contains(id)) {
    t.backend->pump();
    std::this_thread::yield();
  }
  EXPECT_EQ(window->replies[id].failure, "later");
}

}  // namespace
}  // namespace zvk::shell

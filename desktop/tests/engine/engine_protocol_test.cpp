/*
 * Tests the side of the host that reads engine output. classify_engine_line sorts each text line
 * into a request, a reply or a line that is passed over, and it limits how deeply a line may nest.
 * engine_reply_outcome turns a reply's ok, result and error fields into a value or an error
 * sentence. The output reader, run here on a pipe, hands replies to slots registered with
 * await_reply and posts an exited notice with its generation on the control channel when reading
 * ends. The last tests check how send_engine_line and request_engine_identity fail and what they
 * leave in the pending table and the id counter.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/channel/engine_output_turn.h"
#include "engine/host/engine_line.h"
#include "engine/host/engine_output.h"
#include "engine/page/engine_identity_request.h"
#include "engine_host_test_access.h"
#include "engine_test_support.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;
using testing::ClientFolder;
using testing::RunningHost;

using Kind = EngineLine::Kind;

// In these cases a duplicate key takes its last value, a missing params becomes null, and white
// space around the object is allowed. Trailing text, a non-string id and a type not spelled
// "request" or "reply" all make the line ignored.
TEST(EngineOutputTest, EachLineIsARequestAReplyOrPassedOver) {
  struct Case {
    const char* line;
    Kind kind;
    const char* id;
    const char* method;
    const char* params;
  };
  // The outer object counts as one nesting level, so params of 127 brackets make 128 levels, one
  // more than is read.
  const std::string deep_127 = std::string(127, '[') + std::string(127, ']');
  const std::string deep_128 = std::string(128, '[') + std::string(128, ']');
  // 128 levels with the outer object.
  const std::string request_128_deep =
      R"({"type":"request","id":"a","method":"m","params":)" + deep_127 + "}";
  const Case cases[] = {
      {R"({"type":"request","id":"e-1","method":"desktop.settings.get","params":{"x":1}})", Kind::Request,
       "e-1", "desktop.settings.get", R"({"x":1})"},
      {R"({"method":"m","id":"e-2","type":"request"})", Kind::Request, "e-2", "m", "null"},
      {"  {\"type\":\"request\",\"id\":\"e-3\",\"method\":\"m\",\"params\":[1]}\t ", Kind::Request, "e-3",
       "m", "[1]"},
      {R"({"type":"request","id":"x","id":"last","method":"m"})", Kind::Request, "last", "m", "null"},
      {R"({"type":"request","id":1,"method":"m"})", Kind::Ignored, "", "", "null"},
      {R"({"type":"request","id":"a"})", Kind::Ignored, "", "", "null"},
      {R"({"type":"Request","id":"a","method":"m"})", Kind::Ignored, "", "", "null"},
      {R"({"type":"reply","id":"shell-1","ok":true})", Kind::Reply, "shell-1", "", "null"},
      {R"({"type":"reply","id":5,"ok":true})", Kind::Ignored, "", "", "null"},
      {R"({"type":"note","text":"hello"})", Kind::Ignored, "", "", "null"},
      {R"({"type":7})", Kind::Ignored, "", "", "null"},
      {R"({"id":"a"})", Kind::Ignored, "", "", "null"},
      {R"(["type","request"])", Kind::Ignored, "", "", "null"},
      {"", Kind::Ignored, "", "", "null"},
      {"   ", Kind::Ignored, "", "", "null"},
      {"not json", Kind::Ignored, "", "", "null"},
      {R"({"type":"request","id":"a","method":"m"} trailing)", Kind::Ignored, "", "", "null"},
      {R"({"type":"request","id":"[[[","method":"m"})", Kind::Request, "[[[", "m", "null"},
      {request_128_deep.c_str(), Kind::Ignored, "", "", "null"},
  };
  for (const auto& c : cases) {
    EngineLine got = classify_engine_line(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    // An ignored line has no fields to check. method and params are checked for requests only.
    if (got.kind == Kind::Ignored) continue;
    EXPECT_EQ(got.id, c.id) << c.line;
    if (got.kind == Kind::Request) {
      EXPECT_EQ(got.method, c.method) << c.line;
      EXPECT_EQ(got.params.dump(), c.params) << c.line;
    }
  }
  // 127 levels nested are read; 128 are not (the outer object is one level).
  const std::string params_126 = std::string(126, '[') + std::string(126, ']');
  // Params of 126 brackets make 127 levels with the object, so this line is read.
  EXPECT_EQ(
      classify_engine_line(R"({"type":"request","id":"a","method":"m","params":)" + params_126 + "}").kind,
      Kind::Request);
  // A bare array of 127 levels is within the limit but is not an object, so it is ignored.
  EXPECT_EQ(classify_engine_line(deep_127).kind, Kind::Ignored);
  EXPECT_EQ(classify_engine_line(deep_128).kind, Kind::Ignored);
}

// A result comes back only when ok is the boolean true, and a missing result reads as null. When
// ok is false, a string error.message is used verbatim, even an empty one. Any other shape gives
// the generic sentence.
TEST(EngineOutputTest, ARepliesOutcomeIsItsResultOnlyWhenOkIsTrue) {
  struct Case {
    const char* reply;
    std::optional<const char*> result;
    const char* error;
  };
  const Case cases[] = {
      {R"({"ok":true,"result":{"deviceId":"d"}})", R"({"deviceId":"d"})", nullptr},
      {R"({"ok":true})", "null", nullptr},
      {R"({"ok":true,"result":null})", "null", nullptr},
      {R"({"ok":"true","result":1})", std::nullopt, "The desktop engine could not complete this request."},
      {R"({"result":1})", std::nullopt, "The desktop engine could not complete this request."},
      {R"({"ok":1,"result":1})", std::nullopt, "The desktop engine could not complete this request."},
      {R"({"ok":false,"error":{"message":"Engine busy"}})", std::nullopt, "Engine busy"},
      {R"({"ok":false,"error":{"message":""}})", std::nullopt, ""},
      {R"({"ok":false,"error":{"message":5}})", std::nullopt,
       "The desktop engine could not complete this request."},
      {R"({"ok":false,"error":"flat text"})", std::nullopt,
       "The desktop engine could not complete this request."},
      {R"({"ok":false})", std::nullopt, "The desktop engine could not complete this request."},
  };
  for (const auto& c : cases) {
    ReplyOutcome got = engine_reply_outcome(nlohmann::json::parse(c.reply));
    if (c.result) {
      ASSERT_TRUE(got.ok()) << c.reply;
      EXPECT_EQ(got->dump(), *c.result) << c.reply;
    } else {
      ASSERT_FALSE(got.ok()) << c.reply;
      EXPECT_EQ(got.error().sentence(), c.error) << c.reply;
    }
  }
}

// The reader on a pipe that the test writes and closes, run on the test's thread.
struct ReaderRun {
  // Installs a fresh control sender in the host, so the reader's exit notice arrives at this
  // test's receiver.
  explicit ReaderRun(RunningHost& h) : host(h.host) {
    auto [sender, receiver] = make_control_channel();
    **EngineHostTestAccess::control_sender(*host).lock_or("x") = std::move(sender);
    control.emplace(std::move(receiver));
  }
  // Registers a slot under id before run(), so a matching reply finds a waiter.
  std::shared_ptr<ReplySlot> expect(const std::string& id) {
    auto slot = std::make_shared<ReplySlot>();
    host->await_reply(id, slot);
    return slot;
  }
  // The generation defaults to 7 and comes back in the exited notice the reader sends.
  void run(const std::string& bytes, std::uint64_t generation = 7) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The writer has its own thread because a write larger than the pipe can hold blocks until the
    // reader, which runs on this thread, drains it.
    std::thread writer([fd = fds[1], bytes] {
      EXPECT_TRUE(write_all(fd, bytes).ok());
      ::close(fd);
    });
    // run_reader returns when the pipe reaches its end, after the writer closes its end.
    make_engine_output_turn(host, Fd(fds[0]), generation)->run_reader();
    writer.join();
  }
  std::shared_ptr<EngineHost> host;
  std::optional<ControlReceiver> control;
};

std::string outcome_text(const std::shared_ptr<ReplySlot>& slot) {
  auto got = slot->wait_for(0ms);
  if (!got) return "<none>";
  return got->ok() ? (*got)->dump() : "error: " + got->error().sentence();
}

TEST(EngineOutputTest, RepliesReachTheirWaitersAndTheEndIsTheExitNotice) {
  ClientFolder folder;
  RunningHost h(folder);
  ReaderRun reader(h);
  auto crlf = reader.expect("shell-1");
  auto last = reader.expect("shell-2");
  auto error = reader.expect("shell-3");
  auto never = reader.expect("shell-4");
  // In this input the junk line and the blank line are skipped, and a reply to unknown shell-9 is
  // dropped. The padded line ending in CRLF is read, and the last line has no newline but is still
  // delivered when the stream ends.
  reader.run(
      "junk\n"
      "{\"type\":\"reply\",\"id\":\"shell-9\",\"ok\":true}\n"
      "{\"type\":\"reply\",\"id\":\"shell-3\",\"ok\":false,\"error\":{\"message\":\"No.\"}}\n"
      " { \"type\" : \"reply\", \"id\" : \"shell-1\", \"ok\" : true, \"result\" : [1,2] } \r\n"
      "\n"
      "{\"type\":\"reply\",\"id\":\"shell-2\",\"ok\":true,\"result\":\"end\"}");
  EXPECT_EQ(outcome_text(crlf), "[1,2]");
  EXPECT_EQ(outcome_text(last), "\"end\"");
  EXPECT_EQ(outcome_text(error), "error: No.");
  EXPECT_EQ(outcome_text(never), "<none>");
  auto pending = EngineHostTestAccess::pending_requests(*h.host).lock();
  // Answered entries leave the pending table, and only shell-4 remains.
  EXPECT_EQ(pending.guard->size(), 1u) << "only the unanswered entry stays";
  // receive_until(now) does not wait; the notice must already be there, carrying generation 7.
  auto notice = reader.control->receive_until(std::chrono::steady_clock::now());
  ASSERT_EQ(notice.outcome, ControlReceiver::Outcome::Message);
  EXPECT_EQ(notice.message, EngineControl::exited(7));
}

TEST(EngineOutputTest, InvalidUtf8EndsTheReadingAsTheEndOfTheStreamWould) {
  ClientFolder folder;
  RunningHost h(folder);
  ReaderRun reader(h);
  auto before = reader.expect("shell-1");
  auto after = reader.expect("shell-2");
  // The 0xFF 0xFE bytes in the second line end reading there, so the reply after them is never
  // delivered. The exit notice carries generation 3.
  reader.run(
      "{\"type\":\"reply\",\"id\":\"shell-1\",\"ok\":true,\"result\":1}\n"
      "{\"type\":\"note\",\"text\":\"\xff\xfe\"}\n"
      "{\"type\":\"reply\",\"id\":\"shell-2\",\"ok\":true,\"result\":2}\n",
      3);
  EXPECT_EQ(outcome_text(before), "1");
  EXPECT_EQ(outcome_text(after), "<none>");
  EXPECT_EQ(reader.control->receive_until(std::chrono::steady_clock::now()).message,
            EngineControl::exited(3));
}

TEST(EngineOutputTest, ALongLineIsCollectedWhole) {
  ClientFolder folder;
  RunningHost h(folder);
  ReaderRun reader(h);
  auto slot = reader.expect("shell-1");
  // The 100000-byte value must come back whole inside one reply line.
  const std::string big(100000, 'x');
  reader.run("{\"type\":\"reply\",\"id\":\"shell-1\",\"ok\":true,\"result\":\"" + big + "\"}\n");
  EXPECT_EQ(outcome_text(slot), "\"" + big + "\"");
}

TEST(EngineLineTest, WritesFailWithoutAProcessOrWithAPoisonedSlot) {
  ClientFolder folder;
  RunningHost h(folder);
  // With no process the write fails at once with the not-running sentence.
  auto sent = send_engine_line(*h.host, std::nullopt, nlohmann::json::object({{"type", "shutdown"}}));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().sentence(), "The desktop engine is not running");
  // request_engine_identity takes id 1 before its write fails, so the counter moves on to 2.
  auto identity = request_engine_identity(*h.host);
  ASSERT_FALSE(identity.ok());
  EXPECT_EQ(identity.error().sentence(), "The desktop engine is not running");
  // The entry registered for the question is removed when its write fails, leaving the table
  // empty.
  EXPECT_TRUE(EngineHostTestAccess::pending_requests(*h.host).lock().guard->empty())
      << "the entry goes with the failed write";
  EXPECT_EQ(h.host->next_request_id(), 2u);
  // A poisoned process slot gives a different sentence from a missing process.
  EngineHostTestAccess::process_slot(*h.host).poison_for_test();
  sent = send_engine_line(*h.host, 1, nlohmann::json::object());
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().sentence(), "The desktop engine state is unavailable");
}

TEST(EngineLineTest, TheIdentityIsNeverAwaitedOnTheMainThread) {
  ClientFolder folder;
  RunningHost h(folder);
  // Marks the calling thread as the main thread; the identity question checks this before anything
  // else.
  folder.shell->main_thread = true;
  auto identity = request_engine_identity(*h.host);
  ASSERT_FALSE(identity.ok());
  EXPECT_EQ(identity.error().sentence(), "The desktop engine cannot be asked from the main thread");
  // The counter stays at 1 because the main-thread check runs before any id is taken.
  EXPECT_EQ(h.host->next_request_id(), 1u) << "no id is taken";
}

}  // namespace
}  // namespace zvk

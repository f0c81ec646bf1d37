/*
 * Tests how the desktop host answers requests that the engine process sends. Each request names a
 * method and its params, and goes to a services object that a test script stands in for and
 * records. The outcome comes back to the engine as a one-line JSON reply. The unit tests drive the
 * method table and the reply writer directly. The other tests start a real engine bundle through
 * RunningHost, with requests taken from environment variables, and read back the lines that the
 * engine reports through EventSink. Those tests cover failing binds, services that throw, replies
 * the writer refuses, a replaced engine, and bounds on threads, bytes and dropped busy replies.
 */
#include "engine/host/engine_request_reply.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "desktop_services_stub.h"
#include "engine/host/engine_output_busy.h"
#include "engine/page/engine_identity_request.h"
#include "engine/protocol/engine_messages.h"
#include "engine_test_support.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;
using testing::ClientFolder;
using testing::EventSink;
using testing::RunningHost;
using testing::ScopedEnv;
using testing::StubServicesScript;

EngineHostOptions quick_options() {
  EngineHostOptions options = testing::quick_engine_options();
  // The five-second identity wait bounds each await_marker call, which sends an identity request.
  options.identity_wait = 5s;
  return options;
}

// The sink collects every event the test engines report. Of those, only "line" events for this
// process carry the text of a line the engine read, and they are kept in the order they arrived.
std::vector<std::string> lines_in(const std::vector<nlohmann::json>& events, pid_t pid) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e.value("event", "") == "line" && e["pid"] == pid) out.push_back(e["text"].get<std::string>());
  return out;
}

// A plain substring match on the serialized type member, so a line is counted as a reply only if
// its type member is serialized exactly as the pattern has it. The input order is kept.
std::vector<std::string> reply_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (line.find(R"("type":"reply")") != std::string::npos) out.push_back(line);
  return out;
}

// The method name must match a table entry byte for byte: a change of case, a space, a newline, a
// missing or extra letter, or an embedded NUL all get the refusal sentence and reach no service.
// Only settings.set reads its params, and it passes on only the value of a lower-case "patch"
// member of an object. Every other params shape is passed on as null.
TEST(EngineRequestTest, TheMethodTableMatchesWholeBytesAndReadsOnlyThePatch) {
  struct Case {
    std::string method;
    const char* params;
    const char* call;  // what the services were asked; "" for nothing
  };
  const Case cases[] = {
      {"desktop.settings.get", "null", "settings.get"},
      {"desktop.settings.get", R"({"patch":{"closeToTray":false}})", "settings.get"},
      {"desktop.settings.get", "[1,2]", "settings.get"},
      {"desktop.settings.get", R"("text")", "settings.get"},
      {"desktop.settings.set", R"({"patch":{"closeToTray":false},"other":1})",
       R"(settings.set {"closeToTray":false})"},
      {"desktop.settings.set", R"({"patch":[true,null,false]})", "settings.set [true,null,false]"},
      {"desktop.settings.set", "null", "settings.set null"},
      {"desktop.settings.set", "{}", "settings.set null"},
      {"desktop.settings.set", R"({"patch":null})", "settings.set null"},
      {"desktop.settings.set", R"({"Patch":{"closeToTray":false}})", "settings.set null"},
      {"desktop.settings.set", R"([{"closeToTray":false}])", "settings.set null"},
      {"desktop.settings.set", R"("patch")", "settings.set null"},
      {"desktop.updates.check", R"({"force":true})", "updates.check"},
      {"desktop.updates.install", "null", "updates.install"},
      {"Desktop.settings.get", "null", ""},
      {"DESKTOP.SETTINGS.GET", "null", ""},
      {"desktop.settings.get ", "null", ""},
      {" desktop.settings.get", "null", ""},
      {"desktop.settings.ge", "null", ""},
      {"desktop.settings.gett", "null", ""},
      {"desktop.settings.Set", "null", ""},
      {"desktop.updates.check\n", "null", ""},
      {"desktop.updates.instal", "null", ""},
      {"desktop.settings", "null", ""},
      {"desktop_settings_get", "null", ""},
      {"host.identity", "null", ""},
      {"", "null", ""},
      {std::string("desktop.settings.get\0", 21), "null", ""},
  };
  // Each case binds fresh stub services, so that seen() holds only the calls made by this one
  // request.
  for (const Case& c : cases) {
    SCOPED_TRACE("method \"" + c.method + "\" params " + c.params);
    auto script = std::make_shared<StubServicesScript>();
    auto services = testing::bind_stub_services(script);
    ASSERT_TRUE(services.ok());
    // The params are parsed from text, so a case can hand over null, an array, a string or an
    // object exactly as written.
    auto outcome = handle_engine_request(**services, c.method, nlohmann::json::parse(c.params));
    // An empty expected call means the method is unknown. Nothing may reach the services, and the
    // outcome is the refusal sentence.
    if (std::string(c.call).empty()) {
      EXPECT_TRUE(script->seen().empty());
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().sentence(), "The desktop app does not offer this capability.");
    } else {
      EXPECT_EQ(script->seen(), (std::vector<std::string>{c.call}));
      ASSERT_TRUE(outcome.ok());
      // The stub answers every call it serves with {"answered":true}, so this one value stands for
      // success.
      EXPECT_EQ(outcome->dump(), R"({"answered":true})");
    }
  }
}

// nlohmann::json keeps object keys in sorted order. Because of that, the expected lines list
// "error" or "id" first and "type" last, whatever order the members were set in. Each reply ends
// in a single newline.
TEST(EngineRequestTest, ARepliesLineCarriesTheResultOrTheSentenceInByteOrder) {
  nlohmann::json info = nlohmann::json::object();
  info["startWithWindows"] = false;
  info["startMinimized"] = false;
  info["platform"] = "windows";
  info["closeToTray"] = true;
  info["available"] = true;
  struct Case {
    std::string id;
    Result<nlohmann::json> outcome;
    std::string line;
  };
  // The last two cases carry text the writer cannot serialize, once in a result and once in an
  // error sentence. Both become an error reply that states the writer's cause, under the same id.
  const Case cases[] = {
      {"engine-7", info,
       R"({"id":"engine-7","ok":true,"result":{"available":true,"closeToTray":true,"platform":"windows",)"
       R"("startMinimized":false,"startWithWindows":false},"type":"reply"})"
       "\n"},
      {"e", Error("The desktop app does not offer this capability."),
       R"({"error":{"message":"The desktop app does not offer this capability."},"id":"e","ok":false,"type":"reply"})"
       "\n"},
      {"", nlohmann::json(),
       R"({"id":"","ok":true,"result":null,"type":"reply"})"
       "\n"},
      {"q\"u\n\u00e9", Error("Line one\nline \"two\""),
       "{\"error\":{\"message\":\"Line one\\nline \\\"two\\\"\"},\"id\":\"q\\\"u\\n\u00e9\",\"ok\":false,"
       "\"type\":\"reply\"}\n"},
      {"u",
       nlohmann::json::parse(
           R"({"message":"Update available.","installing":false,"checked":true,"available":true})"),
       R"({"id":"u","ok":true,"result":{"available":true,"checked":true,"installing":false,"message":"Update available."},"type":"reply"})"
       "\n"},
      {"x", nlohmann::json::array({"ok", std::string("\x80")}),
       R"({"error":{"message":"Unable to write the reply to the desktop engine: JSON string is not valid UTF-8"},)"
       R"("id":"x","ok":false,"type":"reply"})"
       "\n"},
      {"y", Error("Unable to write desktop settings: /tmp/\xed\xa0\x80"),
       R"({"error":{"message":"Unable to write the reply to the desktop engine: JSON string is not valid UTF-8"},)"
       R"("id":"y","ok":false,"type":"reply"})"
       "\n"},
  };
  for (const Case& c : cases) {
    // Even the refused results yield a line. The outcome is an error only when no line can be
    // written at all.
    auto line = engine_reply_line_text(c.id, c.outcome);
    ASSERT_TRUE(line.ok()) << c.id;
    EXPECT_EQ(*line, c.line) << c.id;
  }
  // Only an id that cannot be written leaves no reply to write.
  EXPECT_FALSE(engine_reply_line_text(std::string("\xff"), nlohmann::json()).ok());
}

// The "requests" bundle sends each string in ZVK_TEST_ENGINE_REQUESTS as a line. Only four of the
// seven get a reply: a numeric id, a null method and the type "Request" are not answered. The
// request with two id keys is answered as "r6b", the later of the two.
TEST(EngineRequestTest, TheEngineGetsAReplyForEachRequestWithATextIdAndMethod) {
  ClientFolder folder;
  EventSink sink;
  const std::vector<std::string> requests = {
      R"({"type":"request","id":"r1","method":"desktop.settings.get"})",
      R"({"type":"request","id":"r2","method":"desktop.settings.set","params":{"patch":{"closeToTray":false}}})",
      R"({"type":"request","id":"r3","method":"desktop.bots.list","params":{}})",
      R"({"type":"request","id":7,"method":"desktop.settings.get"})",
      R"({"type":"request","id":"r5","method":null})",
      R"({"id":"r6","type":"request","method":"desktop.updates.check","params":null,"id":"r6b"})",
      R"({"type":"Request","id":"r7","method":"desktop.settings.get"})",
  };
  ScopedEnv env;
  env.set("ZVK_TEST_ENGINE_REQUESTS", nlohmann::json(requests).dump());
  folder.install_bundle("requests");
  auto script = std::make_shared<StubServicesScript>();
  folder.shell->bind_services = [script] { return testing::bind_stub_services(script); };
  RunningHost h(folder, quick_options());
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  // Waiting for at least four replies rather than exactly four. The equality check below then also
  // fails on any reply to the three requests that must go unanswered.
  ASSERT_TRUE(sink.wait_until(
      [&](const auto& all) { return reply_lines(lines_in(all, (*start)["pid"])).size() >= 4; }));
  // Concurrent requests are answered in the order they finish.
  auto replies = reply_lines(lines_in(sink.events(), (*start)["pid"]));
  // The requests run concurrently, so the replies are sorted before the comparison. The sorted
  // order puts r3's line first because its text begins with "error".
  std::sort(replies.begin(), replies.end());
  EXPECT_EQ(
      replies,
      (std::vector<std::string>{
          R"({"error":{"message":"The desktop app does not offer this capability."},"id":"r3","ok":false,"type":"reply"})",
          R"({"id":"r1","ok":true,"result":{"answered":true},"type":"reply"})",
          R"({"id":"r2","ok":true,"result":{"answered":true},"type":"reply"})",
          R"({"id":"r6b","ok":true,"result":{"answered":true},"type":"reply"})",
      }));
  auto calls = script->seen();
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{R"(settings.get)", R"(settings.set {"closeToTray":false})",
                                             "updates.check"}));
  // Every request was bound once, the unknown method included: DesktopState comes before the method.
  EXPECT_TRUE(script->wait_until([&] { return script->released == 4; }));
  EXPECT_EQ(script->binds, 4);
}

// Sends a marker through the engine's input and waits until the engine read it: every line written
// to that process before it has been read by then.
void await_marker(EngineHost& host, const EventSink& sink, pid_t pid) {
  // The identity request writes a host.identity line to the engine. Seeing that line read proves
  // that every earlier line has been read too.
  auto identity = request_engine_identity(host);
  ASSERT_TRUE(identity.ok()) << identity.error().sentence();
  ASSERT_TRUE(sink.wait_until([&](const auto& all) {
    auto lines = lines_in(all, pid);
    return std::any_of(lines.begin(), lines.end(),
                       [](const auto& l) { return l.find("host.identity") != std::string::npos; });
  }));
}

// The failed bind is reported on stderr, which is captured here. That request ends without a
// reply, while the other request and the engine go on.
TEST(EngineRequestTest, AMissingDesktopStateEndsOnlyThatRequestWithoutAReply) {
  ClientFolder folder;
  EventSink sink;
  ScopedEnv env;
  env.set("ZVK_TEST_ENGINE_REQUESTS",
          nlohmann::json({R"({"type":"request","id":"a","method":"desktop.settings.get"})",
                          R"({"type":"request","id":"b","method":"desktop.settings.get"})"})
              .dump());
  folder.install_bundle("requests");
  auto script = std::make_shared<StubServicesScript>();
  // Only one bind fails, so the two requests race for it. The test therefore accepts a reply to
  // either id.
  script->failing_binds = 1;  // whichever request comes first finds no DesktopState
  folder.shell->bind_services = [script] { return testing::bind_stub_services(script); };
  RunningHost h(folder, quick_options());
  ::testing::internal::CaptureStderr();
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  // binds counts the failed bind as well. released stays at 1, because the failed bind left
  // nothing to release.
  ASSERT_TRUE(script->wait_until([&] { return script->binds == 2 && script->released == 1; }));
  const pid_t pid = (*start)["pid"];
  await_marker(*h.host, sink, pid);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // The exact sentence printed for the failed bind. It is matched as a substring of everything
  // captured.
  EXPECT_NE(printed.find("ZVK Quorvel: fatal error: state() called before manage() for "
                         "zvk_quorvel_desktop::DesktopState\n"),
            std::string::npos)
      << printed;
  auto replies = reply_lines(lines_in(sink.events(), pid));
  ASSERT_EQ(replies.size(), 1u) << "only the other request is answered";
  EXPECT_TRUE(replies[0] == R"({"id":"a","ok":true,"result":{"answered":true},"type":"reply"})" ||
              replies[0] == R"({"id":"b","ok":true,"result":{"answered":true},"type":"reply"})")
      << replies[0];
  EXPECT_EQ(script->seen(), (std::vector<std::string>{"settings.get"}));
  // The engine process is still alive, so the failure did not take it down.
  EXPECT_TRUE(testing::pid_alive(pid));
}

TEST(EngineRequestTest, AServiceThatFailsFatallyEndsOnlyItsThread) {
  ClientFolder folder;
  EventSink sink;
  ScopedEnv env;
  env.set("ZVK_TEST_ENGINE_REQUESTS",
          nlohmann::json({R"({"type":"request","id":"boom","method":"desktop.updates.check"})"}).dump());
  folder.install_bundle("requests");
  auto script = std::make_shared<StubServicesScript>();
  script->throws = true;
  folder.shell->bind_services = [script] { return testing::bind_stub_services(script); };
  RunningHost h(folder, quick_options());
  ::testing::internal::CaptureStderr();
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  ASSERT_TRUE(script->wait_until([&] { return script->released == 1; }));
  const pid_t pid = (*start)["pid"];
  await_marker(*h.host, sink, pid);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("ZVK Quorvel: fatal error: the service failed\n"), std::string::npos) << printed;
  EXPECT_TRUE(reply_lines(lines_in(sink.events(), pid)).empty());
}

// Each case lets the service answer with text that is not UTF-8. The failing text sits in a value,
// in a member name, or in an error sentence. In every case the engine still receives exactly one
// reply: an error that states the writer's cause.
TEST(EngineRequestTest, AnAnswerTheLineWriterRefusesIsAnsweredWithTheCause) {
  // Text that is not UTF-8 comes from what the client reads (a file name, a path in a sentence).
  struct Case {
    const char* name;
    Result<nlohmann::json> answer;
  };
  const Case cases[] = {
      {"a value's text", nlohmann::json::object({{"message", std::string("Update \xff available.")}})},
      {"a member's name", nlohmann::json::object({{std::string("\xfe"), true}})},
      {"a failure's sentence", Error("Unable to write desktop settings: /home/\xc3(/settings.json")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientFolder folder;
    EventSink sink;
    ScopedEnv env;
    env.set("ZVK_TEST_ENGINE_REQUESTS",
            nlohmann::json({R"({"type":"request","id":"bad","method":"desktop.updates.check"})"}).dump());
    folder.install_bundle("requests");
    auto script = std::make_shared<StubServicesScript>();
    script->answer = c.answer;
    folder.shell->bind_services = [script] { return testing::bind_stub_services(script); };
    RunningHost h(folder, quick_options());
    h.start();
    auto start = sink.wait_event("start");
    ASSERT_TRUE(start);
    // The released count reaching 1 shows that the request's thread finished. That comes after its
    // reply, if it wrote one, was handed on.
    ASSERT_TRUE(script->wait_until([&] { return script->released == 1; })) << "the request's thread ended";
    const pid_t pid = (*start)["pid"];
    await_marker(*h.host, sink, pid);
    // The reply keeps the request's id "bad". Only the result is replaced by the cause.
    EXPECT_EQ(
        reply_lines(lines_in(sink.events(), pid)),
        (std::vector<std::string>{
            R"({"error":{"message":"Unable to write the reply to the desktop engine: JSON string is not )"
            R"(valid UTF-8"},"id":"bad","ok":false,"type":"reply"})"}));
  }
}

// A held request outlives the engine that asked it. The request's reply must not be written to the
// engine that replaces it.
TEST(EngineRequestTest, AReplyForAReplacedEngineIsDroppedAndNeverReachesTheNewOne) {
  ClientFolder folder;
  EventSink sink;
  ScopedEnv env;
  env.set("ZVK_TEST_ENGINE_REQUESTS",
          nlohmann::json({R"({"type":"request","id":"slow","method":"desktop.settings.get"})"}).dump());
  folder.install_bundle("requests");
  auto script = std::make_shared<StubServicesScript>();
  script->hold = true;
  folder.shell->bind_services = [script] { return testing::bind_stub_services(script); };
  RunningHost h(folder, quick_options());
  // A remembered identity is replayed to every started engine. It becomes the new engine's first
  // line, and the test uses that line to tell that the new process is in place.
  h.host->remember_identity(EngineIdentity{"d", "s"});
  h.start();
  auto first = sink.wait_event("start");
  ASSERT_TRUE(first);
  ASSERT_TRUE(script->wait_until([&] { return script->calls.size() == 1; })) << "the request is being served";

  // A restart is forced while the service is still held on the old engine's request.
  ASSERT_EQ(::kill((*first)["pid"].get<pid_t>(), SIGKILL), 0);
  auto second = sink.wait_event("start", 1);
  ASSERT_TRUE(second);
  const pid_t pid = (*second)["pid"];
  // The replayed identity is its first line: the new process is in the slot by then.
  ASSERT_TRUE(sink.wait_until([&](const auto& all) { return !lines_in(all, pid).empty(); }));
  // The hold is let go only after the new engine is running, so the reply is ready only when the
  // old engine is already gone.
  script->release_hold();
  ASSERT_TRUE(script->wait_until([&] { return script->released == 1; })) << "the request's thread ended";
  await_marker(*h.host, sink, pid);
  EXPECT_TRUE(reply_lines(lines_in(sink.events(), pid)).empty()) << "the new engine got the old reply";
  // One bind means that only the old request was served. The new engine sent no request of its
  // own.
  EXPECT_EQ(script->binds, 1) << "the new engine asked nothing";
}

// Counts the entries under /proc/self/task, one per thread of this process. The test relies on
// Linux here.
std::size_t thread_count() {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// How many of the replies the engine `pid` read carry the busy sentence.
std::size_t busy_replies(const std::vector<nlohmann::json>& all, pid_t pid) {
  // The needle is the error object exactly as the writer serializes it, so only replies carrying
  // the busy sentence are counted.
  const std::string busy = R"("error":{"message":")" + std::string(kEngineRequestsBusyText) + R"("})";
  std::size_t n = 0;
  for (const auto& line : reply_lines(lines_in(all, pid)))
    n += line.find(busy) != std::string::npos ? 1 : 0;
  return n;
}

// With every served request held, the in-flight bound fills up. Each request beyond it must get a
// busy reply at once, with no thread started for it. That is kFlood minus
// kEngineRequestsInFlightMax busy replies.
TEST(EngineRequestTest, AFloodOfRequestsHoldsOnlyABoundedNumberOfThreads) {
  // Far more requests than may be served at once, each of them held by its service.
  constexpr int kFlood = 1200;
  std::vector<std::string> requests;
  for (int i = 0; i < kFlood; ++i)
    requests.push_back(R"({"type":"request","id":"f)" + std::to_string(i) +
                       R"(","method":"desktop.settings.get"})");
  ClientFolder folder;
  EventSink sink;
  ScopedEnv env;
  env.set("ZVK_TEST_ENGINE_REQUESTS", nlohmann::json(requests).dump());
  folder.install_bundle("requests");
  auto script = std::make_shared<StubServicesScript>();
  script->hold = true;
  folder.shell->bind_services = [script] { return testing::bind_stub_services(script); };
  const std::size_t threads_before = thread_count();
  RunningHost h(folder, quick_options());
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  const pid_t pid = (*start)["pid"];
  const std::size_t served_at_once = kEngineRequestsInFlightMax;
  ASSERT_TRUE(sink.wait_until([&](const auto& all) {
    // Exact equality. More busy replies would mean that fewer requests were served than the bound
    // allows.
    return busy_replies(all, pid) == kFlood - served_at_once;
  })) << "requests beyond the bound are answered at once; served: "
      << script->seen().size();
  EXPECT_TRUE(script->wait_until([&] { return script->calls.size() >= served_at_once; }));
  EXPECT_EQ(script->seen().size(), served_at_once);
  // The host's own threads and the held requests; nowhere near one thread per request.
  EXPECT_LT(thread_count(), threads_before + served_at_once + 16);

  script->release_hold();
  ASSERT_TRUE(
      sink.wait_until([&](const auto& all) { return reply_lines(lines_in(all, pid)).size() == kFlood; }));
  ASSERT_TRUE(script->wait_until([&] { return script->released == static_cast<int>(served_at_once); }));
  // The bound is of requests in flight, not of requests in all: the engine is served again.
  await_marker(*h.host, sink, pid);
}

// Each request is padded by ZVK_TEST_ENGINE_PADDING bytes. The count of requests stays under the
// in-flight bound, so only the byte bound turns requests away.
TEST(EngineRequestTest, LargeRequestsAreServedAtOnceOnlyUpToABoundOfTheirBytes) {
  // 24 requests of 4 MiB each, held by their service: far fewer than the count allowed at once, but
  // past the bytes that may be held. (Lines this long take seconds to write and read on a busy machine:
  // the waits below have long bounds.)
  constexpr int kRequests = 24;
  // 4 << 20 is 4,194,304 bytes, which is 4 MiB.
  constexpr std::size_t kPadding = std::size_t{4} << 20;
  std::vector<std::string> requests;
  for (int i = 0; i < kRequests; ++i)
    requests.push_back(R"({"type":"request","id":"b)" + std::to_string(i) +
                       R"(","method":"desktop.settings.get"})");
  ClientFolder folder;
  EventSink sink;
  ScopedEnv env;
  env.set("ZVK_TEST_ENGINE_REQUESTS", nlohmann::json(requests).dump());
  env.set("ZVK_TEST_ENGINE_PADDING", std::to_string(kPadding));
  folder.install_bundle("requests");
  auto script = std::make_shared<StubServicesScript>();
  script->hold = true;
  folder.shell->bind_services = [script] { return testing::bind_stub_services(script); };
  RunningHost h(folder, quick_options());
  h.start();
  auto start = sink.wait_event("start");
  ASSERT_TRUE(start);
  const pid_t pid = (*start)["pid"];
  // Lines a little longer than their padding: fewer than the bytes' bound over the padding fit.
  const std::size_t fit = kEngineRequestBytesInFlightMax / kPadding - 1;
  ASSERT_TRUE(
      sink.wait_until([&](const auto& all) { return busy_replies(all, pid) == kRequests - fit; }, 120s))
      << "requests beyond the bytes' bound are answered at once; served: " << script->seen().size();
  EXPECT_TRUE(script->wait_until([&] { return script->calls.size() >= fit; }));
  // Exactly fit requests reach the service. Every other one got a busy reply.
  EXPECT_EQ(script->seen().size(), fit);

  script->release_hold();
  ASSERT_TRUE(sink.wait_until(
      [&](const auto& all) { return reply_lines(lines_in(all, pid)).size() == kRequests; }, 120s));
  // The bound is of bytes in flight: the engine is served again.
  await_marker(*h.host, sink, pid);
}

// Lets the held services go when it goes: declared after the host, before the host closes (which waits
// for every request's thread), whatever assertion failed on the way.
struct HoldReleased {
  // A reference, so the script must outlive this guard. The tests keep the script in a shared_ptr
  // declared before the guard.
  StubServicesScript& script;
  ~HoldReleased() { script.release_hold(); }
};

// Busy replies wait in a bounded queue for an engine that has stopped reading. The identity answer
// must still get through within seconds instead of queuing behind a write deadline for each busy
// reply.
TEST(EngineRequestTest, BusyRepliesThatCannotGoInHoldUpNoneOfTheEnginesOtherLines) {
  // The engine reads the identity request, never reads its input again, sends far more requests than
  // are served at once, and only then answers: the busy replies no longer fit into its input. Beyond
  // what may wait for the engine they are dropped, and the first one dropped is told.
  struct Case {
    const char* flood;
    std::size_t dropped_lines;
  };
  // With 3000 requests, the busy replies still fit in what may wait for the engine, so no drop is
  // reported. With 20000 they overflow, and the drop notice is printed once, not once per dropped
  // reply.
  const Case cases[] = {{"3000", 0}, {"20000", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flood) + " requests");
    ClientFolder folder;
    EventSink sink;
    ScopedEnv env;
    env.set("ZVK_TEST_ENGINE_FLOOD_COUNT", c.flood);
    env.set("ZVK_TEST_ENGINE_IDENTITY", R"({"deviceId":"device-1","sessionId":"session-1"})");
    folder.install_bundle("deaf-flood");
    auto script = std::make_shared<StubServicesScript>();
    script->hold = true;
    folder.shell->bind_services = [script] { return testing::bind_stub_services(script); };
    testing::PrintedLines printed;
    // attach wires the host's printed output into printed, so the drop notice can be counted at
    // the end.
    EngineHostOptions options = printed.attach(quick_options());
    options.identity_wait = 60s;
    // Ends after the host, whose stop ends every wait on the engine's input.
    std::future<Result<std::optional<EngineIdentity>>> requester;
    RunningHost h(folder, options);
    // Declared after h, so it is destroyed first. The held services are then released before the
    // host's close waits on their threads.
    HoldReleased released{*script};
    h.start();
    ASSERT_TRUE(sink.wait_event("reading"));
    // The identity request blocks until the engine answers, so it runs on its own thread while the
    // test watches the engine's events. The lambda holds its own copy of h.host.
    requester = std::async(std::launch::async, [host = h.host] { return request_engine_identity(*host); });
    // "asked" means the engine has read the identity request and sent its flood. Only after that
    // does it answer.
    ASSERT_TRUE(sink.wait_event("asked"));
    const auto asked = std::chrono::steady_clock::now();
    // One write deadline for each busy reply that does not fit would come to hours.
    ASSERT_TRUE(requester.wait_until(asked + 15s) == std::future_status::ready)
        << "the answer waited behind the busy replies";
    auto identity = requester.get();
    ASSERT_TRUE(identity.ok()) << identity.error().sentence();
    ASSERT_TRUE(*identity);
    EXPECT_EQ((*identity)->deviceId, "device-1");
    EXPECT_EQ((*identity)->sessionId, "session-1");
    // The requests within the bound reach their service on threads of their own, maybe only now.
    EXPECT_TRUE(script->wait_until([&] { return script->calls.size() >= kEngineRequestsInFlightMax; }));
    // Exactly the in-flight bound was served. The requests beyond it got busy replies, whether or
    // not those replies could be delivered.
    EXPECT_EQ(script->seen().size(), kEngineRequestsInFlightMax)
        << "the requests beyond the bound were served";
    // Told before the answer was read, since the reader met the requests first.
    const auto lines = printed.lines();
    // Counts whole lines equal to the notice plus a newline, so that two notices would be caught.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kEngineBusyRepliesDroppedLine) + "\n"),
              static_cast<std::ptrdiff_t>(c.dropped_lines));
  }
}

}  // namespace
}  // namespace zvk

/*
 * Tests the script that pages use to call shell commands, and the C++ readers for the messages it
 * sends. run_in_node evaluates page_api_script twice under Node with a recording transport. It
 * then runs JavaScript built by settle, which answers a call id the way the backend does, and the
 * printed output is compared in full. parse_transport_message and transport_call_id are checked on
 * well-formed, malformed and oversized messages, including that a refused message still yields its
 * call id when one is found at the top level.
 */
#include "shell/page_api.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "test_app.h"

namespace zvk::shell {
namespace {

// Runs the page API under Node with a stand-in window and transport; gives what the script printed.
std::string run_in_node(const std::string& body) {
  // Without Node on the path the marker "no node" is returned, and each test skips instead of
  // failing.
  if (std::system("command -v node >/dev/null 2>&1") != 0) return "no node";
  zvk::test::TestDir dir;
  auto file = dir / "page.js";
  {
    std::ofstream out(file);
    out << "globalThis.window = globalThis;\n"
        << "globalThis.btoa = (s) => Buffer.from(s, 'binary').toString('base64');\n"
        << "Math.random = () => 0.5;\n"  // call ids "i-1", "i-2", ...
        << "const sent = [];\n"
        << "window.__ZVK_SHELL_TRANSPORT__ = (m) => sent.push(m);\n"
        << page_api_script() << "\n"
        << page_api_script() << "\n"  // a second run in the same document changes nothing
        << body;
  }
  std::string output;
  // timeout stops a hung script after 20 seconds, and 2>&1 folds error output into the result, so
  // a script exception shows up in the compared text.
  FILE* pipe = popen(("timeout 20 node " + file.string() + " 2>&1").c_str(), "r");
  if (!pipe) return "popen failed";
  char buffer[4096];
  // Reads in chunks of 4096 bytes until fread returns 0 at the end of the stream.
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
    output.append(buffer, n);
  pclose(pipe);
  return output;
}

// What the backend runs in the calling document to answer `id`: the page API's settle function, with the
// success JSON text or the failure value.
std::string settle(const std::string& id, ReplyOutcome outcome) {
  // The success text is passed as a JSON string for the page to parse, while a failure is inlined
  // as a JSON value; for example, success("null") for i-4 becomes __settle("i-4", true, "null").
  return "window.__ZVK_SHELL__.__settle(" + nlohmann::json(id).dump() + ", " +
         (outcome.ok ? "true, " + nlohmann::json(outcome.success_json).dump()
                     : "false, " + outcome.failure.dump()) +
         ");\n";
}

ReplyOutcome success(std::string json) {
  // A success carries its result already as JSON text, with a null failure; a failure carries its
  // value and empty text.
  return ReplyOutcome{true, std::move(json), nullptr};
}
ReplyOutcome failure(nlohmann::json value) {
  return ReplyOutcome{false, "", std::move(value)};
}

TEST(PageApi, InvokeSendsTheCallAndSettlesWithTheReply) {
  // i-2 is settled twice, and only the first settlement, a rejection, is logged. dropped is
  // undefined and vanishes from the sent payload, and the bytes call sends bytesPayload as base64
  // instead of payload. The sent lines and the frozen check print before any result because
  // promise callbacks run only after this synchronous script ends.
  std::string body =
      "const log = (tag, v) => console.log(tag + ' ' + (typeof v) + ' ' + JSON.stringify(v));\n"
      "const shell = window.__ZVK_SHELL__;\n"
      "shell.invoke('desktop_info').then((v) => log('info', v));\n"
      "shell.invoke('desktop_settings_set', { patch: { closeToTray: false }, dropped: undefined })"
      "  .then(() => {}, (e) => log('set', e));\n"
      "shell.invoke('weird').then(() => {}, (e) => log('weird', e));\n"
      "shell.invoke('bytes', new Uint8Array([1, 2, 255])).then((v) => log('bytes', v));\n"
      "sent.forEach((m) => console.log('sent ' + m));\n" +
      settle("i-1", success("{\"available\":true,\"platform\":\"windows\"}")) +
      settle("i-2", failure("Desktop settings lock is unavailable")) + settle("i-2", success("1")) +
      settle("i-3", failure({{"code", 7}})) + settle("i-4", success("null")) +
      "console.log('frozen ' + Object.isFrozen(shell));\n";
  std::string out = run_in_node(body);
  if (out == "no node") GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(out,
            "sent {\"id\":\"i-1\",\"command\":\"desktop_info\",\"payload\":null}\n"
            "sent "
            "{\"id\":\"i-2\",\"command\":\"desktop_settings_set\",\"payload\":{\"patch\":{\"closeToTray\":"
            "false}}}\n"
            "sent {\"id\":\"i-3\",\"command\":\"weird\",\"payload\":null}\n"
            "sent {\"id\":\"i-4\",\"command\":\"bytes\",\"bytesPayload\":\"AQL/\"}\n"
            "frozen true\n"
            "info object {\"available\":true,\"platform\":\"windows\"}\n"
            "set string \"Desktop settings lock is unavailable\"\n"
            "weird object {\"code\":7}\n"
            "bytes object null\n");
}

TEST(PageApi, AMissingTransportRejectsWithAnError) {
  // With the transport deleted, invoke returns a promise that rejects with an Error object; a
  // synchronous throw would have stopped the script and changed the output.
  std::string out = run_in_node(
      "delete window.__ZVK_SHELL_TRANSPORT__;\n"
      "window.__ZVK_SHELL__.invoke('x').then(() => console.log('resolved'), (e) => console.log(e instanceof "
      "Error, "
      "e.message));\n");
  if (out == "no node") GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(out, "true ZVK shell transport is unavailable\n");
}

TEST(PageApi, TransportMessagesAreReadStrictly) {
  // A message needs a string id and a command; payload is optional JSON, and bytesPayload is
  // base64 data.
  auto m = parse_transport_message(R"({"id":"i-1","command":"c","payload":{"a":1}})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->call_id, "i-1");
  EXPECT_EQ(std::get<nlohmann::json>(m->payload), (nlohmann::json{{"a", 1}}));
  auto bytes = parse_transport_message(R"({"id":"i-2","command":"c","bytesPayload":"AQL/"})");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::get<Bytes>(bytes->payload), (Bytes{1, 2, 255}));
  // An absent payload reads as JSON null, the same as an explicit null payload.
  auto none = parse_transport_message(R"({"id":"i-3","command":"c"})");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(std::get<nlohmann::json>(none->payload).is_null());
  // These are refused: empty text, a value that is not an object, a numeric id, a missing command,
  // and a bytesPayload that is not base64.
  for (const char* bad : {"", "[]", R"({"id":1,"command":"c"})", R"({"id":"x"})",
                          R"({"id":"x","command":"c","bytesPayload":"**"})"}) {
    EXPECT_FALSE(parse_transport_message(bad).ok()) << bad;
  }
}

// A hostile page's message is refused with the reader's reason, and its id is still found, so that its
// promise is rejected instead of left pending.
TEST(PageApi, RefusedTransportMessagesSayWhyAndKeepTheirId) {
  // 200000 levels of nesting, far past the 128-level limit that the reader names.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  struct Case {
    std::string message;
    std::string reason;  // a part of the refusal
    std::optional<std::string> id;
  };
  // Duplicate ids fail the parse, while transport_call_id takes the first. An id inside a nested
  // object, or "id" used as a value, is ignored, and a top-level string id is still found after
  // these or in a message cut short. No id is given for a numeric id, a top-level array, an id
  // with a lone surrogate or an unterminated id.
  const Case cases[] = {
      {R"({"id":"i-1","command":"echo","payload":)" + deep + "}", "nests deeper than 128 levels", "i-1"},
      // A title cut in the middle of an emoji.
      {R"({"id":"i-2","command":"echo","payload":{"title":"Order \ud83d"}})", "JSON syntax error", "i-2"},
      {R"({"command":"echo","payload":)" + deep + R"(,"id":"i-3"})", "nests deeper", "i-3"},
      {R"({"id":"i-4","id":"i-5","command":"echo"})", "twice", "i-4"},
      // An "id" deeper down, or as a value, is not the call's.
      {R"({"payload":{"id":"inner"},"command":"c","x":"id", "id" : "i-6", "p":[)", "ends before", "i-6"},
      {R"({"payload":{"id":"inner"},"command":"c"})" + deep, "followed by more text", std::nullopt},
      {R"({"id":7,"command":"c","x":[)", "ends before", std::nullopt},
      {R"(["id","i-8"])", "malformed", std::nullopt},
      {R"({"id":"i-\ud83d","command":"c"})", "JSON syntax error", std::nullopt},
      {R"({"id":"unterminated)", "ends before", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = parse_transport_message(c.message);
    ASSERT_FALSE(read.ok()) << c.message.substr(0, 80);
    EXPECT_TRUE(read.error().sentence().starts_with("The page call message is malformed"))
        << read.error().sentence();
    EXPECT_NE(read.error().sentence().find(c.reason), std::string::npos) << read.error().sentence();
    // transport_call_id works on the raw text apart from the parse, so a message the parser
    // refuses can still have its promise rejected by id.
    EXPECT_EQ(transport_call_id(c.message), c.id) << c.message.substr(0, 80);
  }
}

}  // namespace
}  // namespace zvk::shell

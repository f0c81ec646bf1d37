/*
 * Checks that the message builders and engine_line_text turn each message into one JSON line
 * ending in a newline, with object keys in byte order at every depth. It also checks that control
 * characters are escaped, that text which is not UTF-8 is refused, and that request ids are
 * "shell-" followed by the decimal number. The identity decoder accepts an object or a two-element
 * array and reports failures in fixed sentences. The encoder appends the device id and then the
 * session id to a string that already has content.
 */
#include "engine/protocol/engine_messages.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zvk {
namespace {

// Each case pairs a built message with the exact line it must become. Together the cases cover
// every builder, null payloads, escaped text, non-ASCII text and whole or fractional power levels.
TEST(EngineMessagesTest, EveryLineGoesOutWithItsMembersInByteOrder) {
  struct Case {
    const char* name;
    nlohmann::json message;
    const char* want;
  };
  nlohmann::json wake_params = nlohmann::json::object();
  wake_params["reason"] = "page";
  wake_params["expect_start"] = true;
  nlohmann::json nested = nlohmann::json::object();
  nested["zeta"] = 1;
  // The keys differ only in case, so the expected text shows byte order. "B" (0x42) sorts before
  // "b" (0x62), and "Alpha" sorts before "zeta" one level up.
  nested["Alpha"] = nlohmann::json::object({{"b", 2}, {"B", 1}});
  // The "power 80" case expects 80.0, so a whole battery level is still written as a float. The
  // session token case shows a quote and a newline escaped inside the string.
  const Case cases[] = {
      {"identity request", make_identity_request_message("shell-1"),
       R"({"id":"shell-1","method":"host.identity","params":{},"type":"request"})"},
      {"wake request", make_request_message("shell-7", "runtime.wake", wake_params),
       R"({"id":"shell-7","method":"runtime.wake","params":{"expect_start":true,"reason":"page"},"type":"request"})"},
      {"reply success", make_reply_success_message("engine-3", nested),
       R"({"id":"engine-3","ok":true,"result":{"Alpha":{"B":1,"b":2},"zeta":1},"type":"reply"})"},
      {"reply success null", make_reply_success_message("e", nullptr),
       R"({"id":"e","ok":true,"result":null,"type":"reply"})"},
      {"reply failure", make_reply_failure_message("e-1", "Desktop settings lock is unavailable"),
       R"({"error":{"message":"Desktop settings lock is unavailable"},"id":"e-1","ok":false,"type":"reply"})"},
      {"session token", make_session_message(std::string("tok\"en\n")),
       R"({"token":"tok\"en\n","type":"session"})"},
      {"session null", make_session_message(std::nullopt), R"({"token":null,"type":"session"})"},
      {"identity", make_identity_message({"dév-1", "s-2"}),
       R"({"deviceId":"dév-1","sessionId":"s-2","type":"identity"})"},
      {"power 80", make_power_message(80.0, PowerSource::Battery),
       R"({"batteryPercent":80.0,"source":"battery","type":"power"})"},
      {"power fraction", make_power_message(42.5, PowerSource::Ac),
       R"({"batteryPercent":42.5,"source":"ac","type":"power"})"},
      {"power unknown", make_power_message(std::nullopt, PowerSource::Unknown),
       R"({"batteryPercent":null,"source":"unknown","type":"power"})"},
      {"shutdown", make_shutdown_message(), R"({"type":"shutdown"})"},
  };
  // engine_line_text adds the trailing newline itself, so the test appends "\n" to each expected
  // string.
  for (const auto& c : cases) {
    auto line = engine_line_text(c.message);
    ASSERT_TRUE(line.ok()) << c.name;
    EXPECT_EQ(*line, std::string(c.want) + "\n") << c.name;
  }
}

TEST(EngineMessagesTest, ALineNeverCarriesALineFeedInside) {
  auto line = engine_line_text(make_session_message(std::string("a\nb\r\u2028c\x01")));
  ASSERT_TRUE(line.ok());
  // The first LF must be the last byte, which proves the terminator is the only line feed.
  EXPECT_EQ(line->find('\n'), line->size() - 1);
  EXPECT_EQ(*line, "{\"token\":\"a\\nb\\r\u2028c\\u0001\",\"type\":\"session\"}\n");
}

TEST(EngineMessagesTest, TextThatIsNotUtf8IsRefusedNotWritten) {
  // A lone 0xFF byte is not valid UTF-8, so serialisation returns an error and no line is
  // produced.
  EXPECT_FALSE(engine_line_text(make_session_message(std::string("\xff"))).ok());
}

TEST(EngineMessagesTest, RequestIdsAreShellAndTheNumber) {
  EXPECT_EQ(engine_request_id(1), "shell-1");
  // The largest 64-bit value, 18446744073709551615, must appear in full after the prefix, with no
  // wrap and no sign.
  EXPECT_EQ(engine_request_id(18446744073709551615ull), "shell-18446744073709551615");
}

// Unknown keys in the object form are ignored, and the array form must have exactly two strings.
// Each failure sentence is compared word for word.
TEST(EngineIdentityTest, BothFormsReadAndOthersAreRefusedInTheReadersWords) {
  struct Case {
    const char* input;
    std::optional<EngineIdentity> want;
    const char* error;
  };
  const Case cases[] = {
      {R"({"deviceId":"d","sessionId":"s","extra":1})", EngineIdentity{"d", "s"}, nullptr},
      {R"(["d","s"])", EngineIdentity{"d", "s"}, nullptr},
      {R"({"deviceId":"d"})", std::nullopt, "missing field `sessionId`"},
      {R"(["d"])", std::nullopt, "invalid length 1, expected struct EngineIdentity with 2 elements"},
      {R"(["d","s","x"])", std::nullopt, "invalid length 3, expected fewer elements in array"},
      {R"(5)", std::nullopt, "invalid type: integer 5, expected struct EngineIdentity"},
      {R"({"deviceId":1,"sessionId":"s"})", std::nullopt, "invalid type: integer 1, expected a string"},
  };
  // The input is parsed first, so every case reaches the decoder as a JSON value, never as text.
  for (const auto& c : cases) {
    auto got = decode_engine_identity(nlohmann::json::parse(c.input));
    if (c.want) {
      ASSERT_TRUE(got.ok()) << c.input << ": " << got.error().sentence();
      EXPECT_EQ(*got, *c.want) << c.input;
    } else {
      ASSERT_FALSE(got.ok()) << c.input;
      EXPECT_EQ(got.error().sentence(), c.error) << c.input;
    }
  }
  // The _object and _list variants each accept only their own shape, while decode_engine_identity
  // takes either.
  EXPECT_FALSE(decode_engine_identity_object(nlohmann::json::parse(R"(["d","s"])")).ok());
  EXPECT_FALSE(
      decode_engine_identity_list(nlohmann::json::parse(R"({"deviceId":"d","sessionId":"s"})")).ok());
  EXPECT_TRUE(decode_engine_identity_list(nlohmann::json::parse(R"(["d","s"])")).ok());
}

TEST(EngineIdentityTest, EncodesDeviceThenSession) {
  // out starts as "x" to show the encoder appends to the string rather than replacing it.
  std::string out = "x";
  ASSERT_TRUE(encode_engine_identity({"d", "s"}, out).ok());
  EXPECT_EQ(out, R"(x{"deviceId":"d","sessionId":"s"})");
}

}  // namespace
}  // namespace zvk

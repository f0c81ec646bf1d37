/*
 * Tests the sign-in API's pure helpers with fixed inputs and exact expected outputs, so no server,
 * window or runtime is needed. It covers making and hashing the verifier, the exact bytes of the
 * start and poll request bodies, and strict decoding of start and poll answers in object or
 * positional-array form. It also covers the camel-case start info returned to the page, the poll
 * period taken from the server's interval, and the exchange URL with the verifier cookie built
 * from it.
 */
#include "client/signin/login_api.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client/signin/login_exchange.h"
#include "client/signin/login_poll.h"
#include "support/crypto.h"
#include "support/url.h"

namespace zvk {
namespace {

TEST(LoginVerifier, HasSixtyFourLettersAndDigitsAndDiffersEachTime) {
  const std::string a = make_login_verifier();
  const std::string b = make_login_verifier();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  for (char c : a + b)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << a << b;
  // The hash sent with the start request must be the plain SHA-256 hex of the verifier, since a
  // later poll sends the verifier itself.
  EXPECT_EQ(login_verifier_hash(a), sha256_hex(a));
}

// Each expected string fixes the exact byte form: no whitespace, members in this order, and the
// quote inside the code escaped as \" in the poll body.
TEST(LoginRequests, AreCompactWithTheirMembersInOrder) {
  EXPECT_EQ(
      login_start_request_body(std::string(64, 'a')),
      "{\"display_name\":\"ZVK Quorvel Desktop\",\"platform\":\"windows\",\"return_url\":\"zvk-quorvel://"
      "desktop-login\",\"verifier_hash\":\"" +
          std::string(64, 'a') + "\"}");
  EXPECT_EQ(login_poll_request_body("C\"1", "V"), "{\"login_code\":\"C\\\"1\",\"verifier\":\"V\"}");
}

TEST(LoginStartAnswer, DecodesStrictly) {
  const std::string members =
      "\"login_code\":\"C\",\"verification_uri\":\"u\",\"verification_uri_complete\":\"uc\","
      "\"expires_in\":600,\"display_name\":\"D\",\"platform\":\"p\"";
  struct Case {
    std::string body;
    bool ok;
  };
  // Objects may carry unknown members, but interval must appear exactly once as a plain
  // non-negative integer that fits 64 bits. 18446744073709551615 (UINT64_MAX) passes and one more
  // fails; fractions, exponents and strings fail. The array form needs exactly seven elements in
  // member order.
  const Case cases[] = {
      {"{" + members + ",\"interval\":5}", true},
      {"{" + members + ",\"interval\":5,\"other\":{\"x\":1}}", true},
      {"{" + members + ",\"interval\":18446744073709551615}", true},
      {"[\"C\",\"u\",\"uc\",600,5,\"D\",\"p\"]", true},
      {"{" + members + "}", false},                   // interval missing
      {"{" + members + ",\"interval\":5.0}", false},  // a fraction
      {"{" + members + ",\"interval\":5e0}", false},  // an exponent
      {"{" + members + ",\"interval\":-1}", false},   // negative
      {"{" + members + ",\"interval\":18446744073709551616}", false},
      {"{" + members + ",\"interval\":5,\"interval\":6}", false},  // twice
      {"{" + members + ",\"interval\":\"5\"}", false},
      {"[\"C\",\"u\",\"uc\",600,5,\"D\"]", false},
      {"[\"C\",\"u\",\"uc\",600,5,\"D\",\"p\",1]", false},
      {"\"C\"", false},
      {"not json", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_login_start_answer(c.body).ok(), c.ok) << c.body;
  // The largest interval must come back exactly as UINT64_MAX, not rounded.
  auto full = decode_login_start_answer("{" + members + ",\"interval\":18446744073709551615}");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->interval, UINT64_MAX);
  EXPECT_EQ(full->verification_uri_complete, "uc");
}

TEST(LoginPollAnswer, TakesErrorAsOptionalTextInTheObjectButNeedsBothArrayElements) {
  struct Case {
    const char* body;
    bool ok;
    std::optional<std::string> error;
  };
  // In object form error may be absent, null or a string, and status must be a single string. In
  // array form both elements are required, with null standing for no error.
  const Case cases[] = {
      {R"({"status":"pending"})", true, std::nullopt},
      {R"({"status":"expired","error":null})", true, std::nullopt},
      {R"({"status":"expired","error":"gone","x":1})", true, "gone"},
      {R"(["expired","gone"])", true, "gone"},
      {R"(["expired",null])", true, std::nullopt},
      {R"(["expired"])", false, std::nullopt},
      {R"({"error":"x"})", false, std::nullopt},
      {R"({"status":1})", false, std::nullopt},
      {R"({"status":"a","status":"b"})", false, std::nullopt},
      {R"({"status":"a","error":5})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = decode_login_poll_answer(c.body);
    // ASSERT rather than EXPECT stops the loop before r is dereferenced when ok differs from what
    // the case expects.
    ASSERT_EQ(r.ok(), c.ok) << c.body;
    if (r.ok()) {
      EXPECT_EQ(r->error, c.error) << c.body;
    }
  }
}

TEST(LoginStartInfo, IsWrittenInDeclaredOrder) {
  // Aggregate order is loginCode, verificationUri, verificationUriComplete, expiresIn, interval,
  // displayName, platform, browserOpened, openError. The largest interval must be written as plain
  // digits.
  DesktopLoginStartInfo info{"C", "u", "uc", 600, 18446744073709551615u, "D", "p", false, "no browser"};
  EXPECT_EQ(
      encode_login_start_info(info),
      "{\"loginCode\":\"C\",\"verificationUri\":\"u\",\"verificationUriComplete\":\"uc\",\"expiresIn\":600,"
      "\"interval\":18446744073709551615,\"displayName\":\"D\",\"platform\":\"p\",\"browserOpened\":false,"
      "\"openError\":\"no browser\"}");
  info.browserOpened = true;
  // With openError empty, the member is still written, as null.
  info.openError.reset();
  EXPECT_NE(encode_login_start_info(info).find("\"browserOpened\":true,\"openError\":null}"),
            std::string::npos);
}

TEST(LoginPollPeriod, IsTheIntervalInSecondsOneForZeroAndSaturatesNearTheLargest) {
  using std::chrono::seconds;
  // An interval of 0 becomes one second, so a zero from the server never makes the task poll
  // without pause.
  EXPECT_EQ(login_poll_period(0), seconds(1));
  EXPECT_EQ(login_poll_period(5), seconds(5));
  const auto longest = login_poll_period(UINT64_MAX);
  EXPECT_GT(longest, std::chrono::hours(24 * 365 * 100));
  // UINT64_MAX and UINT64_MAX-1 give the same capped period, still over a century.
  EXPECT_EQ(login_poll_period(UINT64_MAX - 1), longest);
  // Adding it to a clock reading far from the epoch does not overflow.
  const auto later = shell::Runtime::Clock::time_point(std::chrono::hours(24 * 365 * 10)) + longest;
  EXPECT_GT(later.time_since_epoch(), longest);
}

TEST(LoginExchangeUrl, AppendsTheThreePairsWithTheFormSerializer) {
  struct Case {
    const char* api;
    const char* want;
  };
  const Case cases[] = {
      {"https://api.example",
       "https://api.example/auth/desktop-login/"
       "exchange?login_code=C+1&completion=T%2F%3D&redirect_url=http%3A%2F%"
       "2F127.0.0.1%3A8080%2Fapp"},
      {"http://127.0.0.1:9000/base",
       "http://127.0.0.1:9000/base/auth/desktop-login/"
       "exchange?login_code=C+1&completion=T%2F%3D&redirect_url="
       "http%3A%2F%2F127.0.0.1%3A8080%2Fapp"},
  };
  for (const auto& c : cases) {
    // The form serializer turns a space into + and escapes / = and : (C 1 becomes C+1, T/= becomes
    // T%2F%3D). A base path such as /base is kept ahead of the fixed exchange path.
    auto url = login_exchange_url(c.api, "C 1", "T/=", "http://127.0.0.1:8080/app");
    ASSERT_TRUE(url.has_value()) << c.api;
    EXPECT_EQ(url->href(), c.want);
  }
  EXPECT_FALSE(login_exchange_url("no url", "C", "T", "w").has_value());
}

TEST(LoginVerifierCookie, IsHostOnlyForTheExchangePathAndSecureOnlyForHttps) {
  struct Case {
    const char* url;
    const char* domain;
    const char* path;
    bool secure;
  };
  // The domain is the bare host, with IPv6 brackets dropped ([::1] gives ::1). The path is the
  // URL's path without query or fragment, and secure holds only for https.
  const Case cases[] = {
      {"https://api.example/auth/desktop-login/exchange?login_code=C", "api.example",
       "/auth/desktop-login/exchange", true},
      {"http://127.0.0.1:9000/base/auth/desktop-login/exchange?x=1#f", "127.0.0.1",
       "/base/auth/desktop-login/exchange", false},
      {"http://[::1]:9000/auth/desktop-login/exchange", "::1", "/auth/desktop-login/exchange", false},
  };
  for (const auto& c : cases) {
    auto cookie = make_login_verifier_cookie(*Url::parse(c.url), "V");
    ASSERT_TRUE(cookie.has_value()) << c.url;
    EXPECT_EQ(cookie->name, "zvk_desktop_login_verifier");
    EXPECT_EQ(cookie->value, "V");
    EXPECT_EQ(cookie->domain, c.domain) << c.url;
    EXPECT_EQ(cookie->path, c.path) << c.url;
    EXPECT_EQ(cookie->secure, c.secure) << c.url;
    EXPECT_TRUE(cookie->http_only);
    EXPECT_EQ(cookie->same_site, shell::SameSite::Lax);
    EXPECT_FALSE(cookie->expires_unix.has_value());
  }
  // A URL that is neither http nor https yields no cookie.
  EXPECT_FALSE(make_login_verifier_cookie(*Url::parse("zvk-quorvel:///x"), "V").has_value());
}

}  // namespace
}  // namespace zvk

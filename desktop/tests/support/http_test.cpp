/*
 * Drives http_get and http_post against local servers. TestHttpServer answers each request with a
 * raw response built by `answer`, DrippingServer sends a body slowly, a held port refuses
 * connections, and a TLS server runs as a child process. The tests fix how the status line,
 * headers and body are parsed, and how size caps, cut bodies, timeouts, rate floors and
 * cancellation end a transfer. They also fix which URLs, redirects and header values are refused
 * before anything is sent. The error sentences name the URL's scheme, host and port but never its
 * path or query.
 */
#include "support/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "closed_loopback_port.h"
#include "loopback_listener.h"
#include "support/fd.h"
#include "support/process.h"
#include "test_certificate.h"
#include "test_dir.h"
#include "test_http_server.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using zvk::test::RawRequest;
using zvk::test::TestHttpServer;

std::string answer(const std::string& status_line, const std::string& body,
                   const std::string& extra_headers = "") {
  // Content-Length comes from the body, and Connection: close ends the exchange. Each extra header
  // must already end in CRLF. For example, answer("HTTP/1.1 200 OK", "body") ends "Content-Length:
  // 4\r\nConnection: close\r\n\r\nbody".
  return status_line + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers +
         "Connection: close\r\n\r\n" + body;
}

TEST(Http, GivesStatusAndReasonPhraseOfTheStatusLine) {
  struct Case {
    std::string status_line;
    int status;
    std::string reason;
    std::string described;
  };
  // The reason is kept verbatim from the line, while describe_status uses only the code: 200 with
  // "Fine By Me" is still "200 OK", and 299 is "<unknown status code>".
  const Case cases[] = {
      {"HTTP/1.1 200 OK", 200, "OK", "200 OK"},
      {"HTTP/1.1 404 Not Found", 404, "Not Found", "404 Not Found"},
      {"HTTP/1.1 503 Service Unavailable", 503, "Service Unavailable", "503 Service Unavailable"},
      {"HTTP/1.1 200 Fine By Me", 200, "Fine By Me", "200 OK"},
      {"HTTP/1.0 418 I'm a teapot", 418, "I'm a teapot", "418 I'm a teapot"},
      {"HTTP/1.1 299 ", 299, "", "299 <unknown status code>"},
      {"HTTP/1.1 302 Found", 302, "Found", "302 Found"},  // not followed by default
  };
  for (const auto& c : cases) {
    TestHttpServer server(
        [&](const RawRequest&) { return answer(c.status_line, "body", "Location: /elsewhere\r\n"); });
    auto r = http_get(server.url());
    ASSERT_TRUE(r.ok()) << c.status_line << ": " << r.error().sentence();
    EXPECT_EQ(r->status, c.status) << c.status_line;
    EXPECT_EQ(r->reason, c.reason) << c.status_line;
    EXPECT_EQ(describe_status(r->status), c.described) << c.status_line;
    EXPECT_EQ(r->body, "body") << c.status_line;
    // Every answer carries a Location header, and one request per case shows that a 302 is not
    // followed unless asked.
    EXPECT_EQ(server.requests(), 1) << c.status_line;
  }
}

TEST(Http, SendsAndReceivesHeaders) {
  std::string seen_head;
  TestHttpServer server([&](const RawRequest& req) {
    seen_head = req.head;
    return answer("HTTP/1.1 200 OK", "",
                  "X-One: 1\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nX-Blank:   padded  \r\n");
  });
  auto r = http_get(server.url("/path?q=1"), {{"Authorization", "Bearer t"}, {"X-Empty", ""}});
  ASSERT_TRUE(r.ok()) << r.error().sentence();
  EXPECT_THAT(seen_head, StartsWith("GET /path?q=1 HTTP/1.1\r\n"));
  EXPECT_THAT(seen_head, HasSubstr("\r\nAuthorization: Bearer t"));
  EXPECT_THAT(seen_head, HasSubstr("\r\nX-Empty:"));
  // Lookup ignores ASCII case, gives the first of repeated names and trims the value, while
  // `headers` keeps every repeat. The empty X-Empty header was still sent.
  EXPECT_EQ(r->header("x-one"), "1");
  EXPECT_EQ(r->header("SET-COOKIE"), "a=1");
  EXPECT_EQ(r->header("X-Blank"), "padded");
  EXPECT_EQ(r->header("missing"), std::nullopt);
  EXPECT_THAT(r->headers, ::testing::Contains(HttpHeader{"Set-Cookie", "b=2"}));
}

TEST(Http, HeaderValuesLoseOnlySpacesAndTabsAroundThem) {
  struct Case {
    std::string name;
    std::string sent;
    std::string want;
  };
  // Only spaces and tabs are trimmed. A vertical tab, a form feed and a multi-byte non-ASCII
  // sequence stay, and a value of blanks alone becomes empty.
  const Case cases[] = {
      {"X-Tabs", "\t a b \t", "a b"},
      {"X-Vertical-Tab", " \x0Bv\x0B ", "\x0Bv\x0B"},
      {"X-Form-Feed", "\x0Cv\x0C", "\x0Cv\x0C"},
      {"X-No-Break-Space", "\xC2\xA0v\xC2\xA0", "\xC2\xA0v\xC2\xA0"},
      {"X-Nothing", " \t ", ""},
  };
  std::string extra;
  for (const auto& c : cases)
    extra += c.name + ":" + c.sent + "\r\n";
  TestHttpServer server([&](const RawRequest&) { return answer("HTTP/1.1 200 \tAll Right\t ", "", extra); });
  auto r = http_get(server.url());
  ASSERT_TRUE(r.ok()) << r.error().sentence();
  // The reason phrase is trimmed the same way, so " \tAll Right\t " gives "All Right".
  EXPECT_EQ(r->reason, "All Right");
  for (const auto& c : cases)
    EXPECT_EQ(r->header(c.name), c.want) << c.name;
}

TEST(Http, AHeaderIsFoundByItsNameInAnyAsciiCaseAndTheFirstWins) {
  const std::vector<HttpHeader> headers = {{"Accept", "a"}, {"X-\xC3\x89", "b"}, {"accept", "c"}};
  struct Case {
    const char* name;
    const char* want;  // null: none
  };
  // Case folding is ASCII only, so two names that differ in a byte above ASCII do not match. A
  // prefix of a name and an empty name find nothing.
  const Case cases[] = {
      {"Accept", "a"},     {"ACCEPT", "a"},     {"accept", "a"},         {"Accep", nullptr},
      {"X-\xC3\x89", "b"}, {"x-\xC3\x89", "b"}, {"X-\xC3\xA9", nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    const HttpHeader* found = find_header(headers, c.name);
    if (c.want == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name;
    } else {
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_EQ(found->value, c.want) << c.name;
    }
  }
}

TEST(Http, PostsTheBodyExactly) {
  std::string body;
  // 200000 bytes of i * 7 cut to a char run through every byte value, NUL included, so the body
  // must be sent and echoed back without any byte being changed.
  for (int i = 0; i < 200000; ++i)
    body.push_back(static_cast<char>(i * 7));
  RawRequest seen;
  TestHttpServer server([&](const RawRequest& req) {
    seen = req;
    return answer("HTTP/1.1 201 Created", req.body);
  });
  auto r = http_post(server.url("/echo"), body, {{"Content-Type", "application/octet-stream"}});
  ASSERT_TRUE(r.ok()) << r.error().sentence();
  EXPECT_THAT(seen.head, StartsWith("POST /echo HTTP/1.1\r\n"));
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(seen.body.size(), body.size());
  EXPECT_TRUE(r->body == body);

  // An empty POST is still a POST with a zero length.
  auto empty = http_post(server.url("/echo"), "");
  ASSERT_TRUE(empty.ok());
  EXPECT_THAT(seen.head, StartsWith("POST /echo HTTP/1.1\r\n"));
  EXPECT_THAT(seen.head, HasSubstr("Content-Length: 0"));
}

TEST(Http, BodyLargerThanTheCapFails) {
  const std::string body(1000, 'x');
  TestHttpServer sized([&](const RawRequest&) { return answer("HTTP/1.1 200 OK", body); });
  TestHttpServer chunked([&](const RawRequest&) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < 10; ++i)
      out += "64\r\n" + std::string(100, 'y') + "\r\n";
    return out + "0\r\n\r\n";
  });
  struct Case {
    const TestHttpServer* server;
    std::size_t cap;
    bool ok;
  };
  // The cap is inclusive for both framings. The chunked answer is ten chunks of hex 64 = 100
  // bytes, so cap 1000 passes and cap 250 fails, and cap 0 refuses even this 1000-byte body.
  const Case cases[] = {
      {&sized, 1000, true},   {&sized, 999, false},   {&sized, 0, false},
      {&chunked, 1000, true}, {&chunked, 250, false},
  };
  for (const auto& c : cases) {
    HttpOptions o;
    o.max_body_bytes = c.cap;
    auto r = http_get(c.server->url(), {}, o);
    const std::string shown = (c.server == &sized ? "sized, cap " : "chunked, cap ") + std::to_string(c.cap);
    ASSERT_EQ(r.ok(), c.ok) << shown;
    if (r.ok()) {
      EXPECT_EQ(r->body.size(), 1000u) << shown;
    } else {
      EXPECT_EQ(r.error().sentence(), "HTTP request to http://127.0.0.1:" + std::to_string(c.server->port()) +
                                          " failed: the response body is larger than " +
                                          std::to_string(c.cap) + " bytes")
          << shown;
    }
  }
}

TEST(Http, ACutAtTheCapKeepsTheFirstBytesAndSaysSo) {
  std::string body;
  for (int i = 0; i < 1000; ++i)
    body.push_back(static_cast<char>('a' + i % 26));
  TestHttpServer sized([&](const RawRequest&) { return answer("HTTP/1.1 200 OK", body); });
  TestHttpServer chunked([&](const RawRequest&) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < 10; ++i)
      out += "64\r\n" + body.substr(static_cast<std::size_t>(i) * 100, 100) + "\r\n";
    return out + "0\r\n\r\n";
  });
  struct Case {
    const TestHttpServer* server;
    std::size_t cap;
    bool cut;
  };
  // With cut_body_at_cap the first cap bytes are kept and body_cut is set instead of failing. A
  // cap equal to the length is no cut, and chunked cap 100 is still a cut though it ends on a
  // chunk boundary.
  const Case cases[] = {
      {&sized, 1001, false},   {&sized, 1000, false}, {&sized, 999, true},   {&sized, 1, true},
      {&chunked, 1000, false}, {&chunked, 250, true}, {&chunked, 100, true},
  };
  for (const auto& c : cases) {
    HttpOptions o;
    o.max_body_bytes = c.cap;
    o.cut_body_at_cap = true;
    auto r = http_get(c.server->url(), {}, o);
    const std::string shown = (c.server == &sized ? "sized, cap " : "chunked, cap ") + std::to_string(c.cap);
    ASSERT_TRUE(r.ok()) << shown << ": " << r.error().sentence();
    EXPECT_EQ(r->status, 200) << shown;
    EXPECT_EQ(r->body_cut, c.cut) << shown;
    EXPECT_EQ(r->body, body.substr(0, std::min(c.cap, body.size()))) << shown;
  }
}

// The status first: what goes wrong after the final head is the body's, and a body after an
// unsuccessful status is not read at all.
TEST(Http, WithTheStatusBeforeTheBodyAFailedBodyKeepsTheHead) {
  // Declares 1000 bytes but sends only the 5 bytes of "short" before closing.
  const std::string cut_head = "\r\nContent-Length: 1000\r\nX-Kept: 1\r\nConnection: close\r\n\r\nshort";
  struct Case {
    std::string response;
    std::size_t cap;
    int status;
    std::string body;
    std::string body_error;  // after "HTTP request to <origin> failed: "
  };
  // After a 200, a body that fails leaves an empty body and sets body_error, while the head
  // survives. After 503 or 404 the body is not read, so neither its truncation nor its size is an
  // error. An interim 100 is skipped in favour of the final head.
  const Case cases[] = {
      {"HTTP/1.1 200 OK" + cut_head, 4096, 200, "", "the response ended early"},
      {answer("HTTP/1.1 200 OK", std::string(100, 'x'), "X-Kept: 1\r\n"), 99, 200, "",
       "the response body is larger than 99 bytes"},
      {answer("HTTP/1.1 200 OK", std::string(99, 'x'), "X-Kept: 1\r\n"), 99, 200, std::string(99, 'x'), ""},
      {"HTTP/1.1 503 Service Unavailable" + cut_head, 4096, 503, "", ""},
      {answer("HTTP/1.1 404 Not Found", std::string(100000, 'x'), "X-Kept: 1\r\n"), 99, 404, "", ""},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK" + cut_head, 4096, 200, "", "the response ended early"},
  };
  for (const auto& c : cases) {
    TestHttpServer server([&](const RawRequest&) { return c.response; });
    HttpOptions o;
    o.max_body_bytes = c.cap;
    o.status_before_body = true;
    auto r = http_get(server.url(), {}, o);
    ASSERT_TRUE(r.ok()) << c.response.substr(0, 40) << ": " << r.error().sentence();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->header("X-Kept"), std::optional<std::string>("1"));
    if (c.body_error.empty()) {
      // The streamed *r->body_error is evaluated only when the expectation fails, and that is
      // exactly when it holds a value.
      EXPECT_FALSE(r->body_error.has_value()) << *r->body_error;
    } else {
      EXPECT_EQ(r->body_error,
                std::optional<std::string>("HTTP request to http://127.0.0.1:" +
                                           std::to_string(server.port()) + " failed: " + c.body_error));
    }
  }
}

TEST(Http, TotalTimeOutEndsASilentServer) {
  // The handler blocks until the server stops, so only the client's 100 ms total timeout can end
  // the call.
  TestHttpServer server([&](const RawRequest&) {
    server.wait_until_stopped();
    return std::string();
  });
  HttpOptions o;
  o.total_timeout = 100ms;
  const auto start = std::chrono::steady_clock::now();
  auto r = http_get(server.url("/slow?token=secret"), {}, o);
  ASSERT_FALSE(r.ok());
  // The server never answers: only a hang would take this long.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  // The token in the query is left out of the sentence, which names only the origin.
  EXPECT_EQ(r.error().sentence(),
            "HTTP request to http://127.0.0.1:" + std::to_string(server.port()) + " failed: timed out");
}

TEST(Http, AStalledResponseFailsWithoutAnOverallLimit) {
  // The server takes the request and then sends nothing: the stall limit ends the request.
  TestHttpServer server([&](const RawRequest&) {
    server.wait_until_stopped();
    return std::string();
  });
  HttpOptions o;
  // At least 1 byte per second is required, so a server that sends nothing trips the limit after
  // about a second.
  o.low_speed = HttpOptions::LowSpeedLimit{1, 1s};
  auto r = http_get(server.url("/stall"), {}, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().sentence(),
            "HTTP request to http://127.0.0.1:" + std::to_string(server.port()) + " failed: timed out");
}

// A server on 127.0.0.1 for one connection at a time that sends a response head at once and then its
// body one byte every 100 ms, until the client hangs up, the body is sent, or the server goes.
class DrippingServer {
 public:
  // The body goes out in pieces of `piece` bytes, one each `interval`.
  explicit DrippingServer(std::size_t body_bytes, std::size_t piece = 1,
                          std::chrono::milliseconds interval = 100ms)
      : body_bytes_(body_bytes), piece_(piece), interval_(interval), listener_(4) {
    // The server thread starts in the constructor and runs serve() until the destructor sets
    // stopping_ and joins it.
    thread_ = std::thread([this] { serve(); });
  }
  ~DrippingServer() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, so serve() sees it either in its predicate checks or when woken by
      // notify_all.
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Also used by tests that cut "/drip" off the end to get the origin.
  std::string url() const { return listener_.origin("http") + "/drip"; }
  // Waits (at most 10 s) until the body is dripping.
  bool await_dripping() {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, 10s, [this] { return dripping_; });
  }

 private:
  void serve() {
    // accept_until checks stopped() while waiting, so the destructor can end serve() even when no
    // client connects. Connections are served one after another.
    while (auto accepted = listener_.accept_until([this] { return stopped(); })) {
      Fd conn(*accepted);
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_bytes_) +
                               "\r\nConnection: close\r\n\r\n";
      // A short send of the head drops this connection and goes back to accepting.
      if (::send(conn.get(), head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size()))
        continue;
      {
        std::lock_guard lock(mutex_);
        // Set only once the head is out, so await_dripping returns when a client is already
        // reading the body.
        dripping_ = true;
      }
      wake_.notify_all();
      for (std::size_t sent = 0; sent < body_bytes_;) {
        // The last piece is shortened to what remains: 600 bytes in pieces of 1 take 600 sends.
        const std::string bytes(std::min(piece_, body_bytes_ - sent), 'x');
        if (::send(conn.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(bytes.size()))
          break;
        sent += bytes.size();
        std::unique_lock lock(mutex_);
        // Waits out the interval but returns true as soon as stopping_ is set, so the destructor
        // need not wait for the whole drip.
        if (wake_.wait_for(lock, interval_, [this] { return stopping_; })) break;
      }
    }
  }
  bool stopped() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // body_bytes_, piece_ and interval_ are set once in the constructor and then only read by the
  // server thread.
  std::size_t body_bytes_;
  std::size_t piece_;
  std::chrono::milliseconds interval_;
  test::LoopbackListener listener_;
  std::thread thread_;
  // Guards stopping_ and dripping_, which the test thread and the server thread share. wake_ wakes
  // either side when one of them changes.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool dripping_ = false;
};

TEST(Http, ADripBelowTheAverageRateFloorFailsAfterTheGrace) {
  // 600 bytes at 10 bytes a second take a minute, so the 1-byte-per-30-s stall limit never trips
  // and only the 1024 bytes/s average floor, checked after 300 ms of grace, can end the call.
  DrippingServer server(600);  // a minute of drip: 10 bytes a second pass any low-speed limit
  HttpOptions o;
  o.low_speed = HttpOptions::LowSpeedLimit{1, 30s};
  o.min_average_rate = HttpOptions::MinimumAverageRate{1024, 300ms};
  const auto start = std::chrono::steady_clock::now();
  auto r = http_get(server.url(), {}, o);
  ASSERT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  // The substr drops the 5 characters of "/drip", leaving the origin that the sentence names.
  EXPECT_EQ(r.error().sentence(), "HTTP request to " + server.url().substr(0, server.url().size() - 5) +
                                      " failed: the answer arrived slower than 1024 bytes per second on "
                                      "average");
}

// An answer that takes well past the grace but stays above the floor (16 KiB every 150 ms against
// 1 KiB/s); the first piece goes out at once, so the grace only has to cover the connection.
TEST(Http, AnAnswerAboveTheFloorIsKept) {
  // 16 pieces of 16384 bytes with 150 ms between them take about 2.25 s, far above 1 KiB/s on
  // average.
  DrippingServer server(16 * 16384, 16384, 150ms);
  HttpOptions o;
  o.min_average_rate = HttpOptions::MinimumAverageRate{1024, 500ms};
  auto r = http_get(server.url(), {}, o);
  ASSERT_TRUE(r.ok()) << r.error().sentence();
  EXPECT_EQ(r->body, std::string(16 * 16384, 'x'));
}

TEST(Http, ACancelEndsATransferUnderWayAndRefusesTheNext) {
  DrippingServer server(600);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  HttpOptions o;
  o.cancel = cancel;
  // The flag is set only once the body is dripping, so the cancel ends a transfer already under
  // way and not one still connecting.
  std::thread canceller([&] {
    EXPECT_TRUE(server.await_dripping());
    cancel->store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = http_get(server.url(), {}, o);
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_THAT(r.error().sentence(), HasSubstr(" failed: the request was cancelled"));
  // The flag stays set, so the next request on the same options is refused at once with the same
  // sentence.
  auto again = http_get(server.url(), {}, o);
  ASSERT_FALSE(again.ok());
  EXPECT_THAT(again.error().sentence(), HasSubstr(" failed: the request was cancelled"));
}

TEST(Http, HttpsOnlyRefusesAPlainUrlBeforeSending) {
  TestHttpServer server([&](const RawRequest&) { return answer("HTTP/1.1 200 OK", "plain"); });
  HttpOptions o;
  o.https_only = true;
  auto r = http_get(server.url("/x"), {}, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().sentence(), "HTTP request to http://127.0.0.1:" + std::to_string(server.port()) +
                                      " failed: only https URLs are allowed");
  // Zero requests show that the plain URL was refused before any connection was made.
  EXPECT_EQ(server.requests(), 0);
}

TEST(Http, RefusedConnectionIsASentence) {
  // A port held by a socket that never listens: connections to it are refused, and no other test can
  // take the port meanwhile (a port just closed could be reused by a server of a test running alongside).
  const testing::ClosedLoopbackPort held;
  const int port = held.port();
  HttpOptions o;
  // Bounds the attempt, so a refusal that never came could not hang the test.
  o.connect_timeout = 2s;
  auto r = http_get("http://127.0.0.1:" + std::to_string(port) + "/", {}, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().sentence(),
            "HTTP request to http://127.0.0.1:" + std::to_string(port) + " failed: connection refused");
}

TEST(Http, OnlyHttpAndHttpsUrlsAreAccepted) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/file",
       "HTTP request to ftp://127.0.0.1 failed: only http and https URLs are allowed"},
      {"file:///etc/passwd", "HTTP request to file:// failed: only http and https URLs are allowed"},
      {"gopher://127.0.0.1:70/",
       "HTTP request to gopher://127.0.0.1:70 failed: only http and https URLs are allowed"},
      {"not a url", "HTTP request failed: the URL is not valid"},
      {"", "HTTP request failed: the URL is not valid"},
      {"127.0.0.1:80/", "HTTP request failed: the URL is not valid"},
  };
  for (const auto& c : cases) {
    auto r = http_get(c.url);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error().sentence(), c.want) << c.url;
  }
}

TEST(Http, RedirectsAreFollowedOnlyWhenAskedAndOnlyToHttp) {
  TestHttpServer server([&](const RawRequest& req) {
    if (req.target() == "/start") return answer("HTTP/1.1 302 Found", "", "Location: /end\r\n");
    if (req.target() == "/to-file")
      return answer("HTTP/1.1 302 Found", "", "Location: file:///etc/passwd\r\n");
    return answer("HTTP/1.1 200 OK", "the end");
  });
  auto plain = http_get(server.url("/start"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->status, 302);
  EXPECT_EQ(plain->header("Location"), "/end");

  HttpOptions follow;
  follow.follow_redirects = true;
  // The relative Location "/end" is resolved against the request URL. Only the final response's
  // status, reason, headers and body are returned.
  auto followed = http_get(server.url("/start"), {}, follow);
  ASSERT_TRUE(followed.ok()) << followed.error().sentence();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->reason, "OK");
  EXPECT_EQ(followed->body, "the end");
  EXPECT_EQ(followed->header("Location"), std::nullopt);  // headers of the final response only

  // A redirect to a file URL is refused by the same scheme check as a URL given directly.
  auto to_file = http_get(server.url("/to-file"), {}, follow);
  ASSERT_FALSE(to_file.ok());
  EXPECT_THAT(to_file.error().sentence(), HasSubstr("only http and https URLs are allowed"));
}

TEST(Http, HeadersThatWouldSplitTheRequestAreRefused) {
  TestHttpServer server([&](const RawRequest&) { return answer("HTTP/1.1 200 OK", ""); });
  // CR or LF in a value or a name, an empty name, and a colon in a name would each change the
  // request's framing.
  const std::vector<HttpHeader> cases[] = {
      {{"X-Bad", "a\r\nInjected: 1"}},
      {{"X-Bad", "a\nb"}},
      {{"Bad\r\nName", "v"}},
      {{"", "v"}},
      {{"A:B", "v"}},
  };
  for (const auto& headers : cases) {
    auto r = http_get(server.url(), headers);
    ASSERT_FALSE(r.ok()) << headers[0].name;
    EXPECT_THAT(r.error().sentence(), HasSubstr("a request header is not valid"));
  }
  // No request reached the server, so each bad header was refused before connecting.
  EXPECT_EQ(server.requests(), 0);
}

TEST(Http, ServerThatHangsUpGivesASentence) {
  // An empty response means the connection is closed right after the request is read.
  TestHttpServer server([&](const RawRequest&) { return std::string(); });
  auto r = http_get(server.url());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().sentence(), "HTTP request to http://127.0.0.1:" + std::to_string(server.port()) +
                                      " failed: the server closed the connection without answering");
}

TEST(Http, TlsCertificatesAreAlwaysVerified) {
  // A TLS server with a self-signed certificate for 127.0.0.1, made and run by the openssl tool.
  test::TestDir tmp;
  ASSERT_TRUE(test::make_test_certificate(tmp.path()));

  int port;
  {
    // The probe server is made only to obtain a free loopback port, and it is destroyed at the end
    // of the block so s_server can bind that port.
    TestHttpServer probe([](const RawRequest&) { return std::string(); });
    port = probe.port();
  }
  SpawnOptions serve;
  serve.argv = {"openssl", "s_server",
                "-accept", "127.0.0.1:" + std::to_string(port),
                "-cert",   (tmp / "cert.pem").string(),
                "-key",    (tmp / "key.pem").string(),
                "-www",    "-naccept",
                "1"};
  serve.stdout_mode = Stdio::Pipe;
  auto server = spawn(serve);
  ASSERT_TRUE(server.ok()) << server.error().sentence();
  // s_server says ACCEPT once it listens.
  std::string said;
  char buf[256];
  // Each read waits at most 10 s for output, and a read of 0 bytes means s_server ended before
  // listening; either case fails the test with what it printed so far.
  while (said.find("ACCEPT") == std::string::npos) {
    pollfd p{server->stdout_pipe().get(), POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 10000), 0) << said;
    ssize_t n = ::read(server->stdout_pipe().get(), buf, sizeof buf);
    ASSERT_GT(n, 0) << said;
    said.append(buf, static_cast<std::size_t>(n));
  }
  HttpOptions o;
  // Bounds the handshake, so a server that never answers cannot hang the test.
  o.total_timeout = 10s;
  auto r = http_get("https://127.0.0.1:" + std::to_string(port) + "/", {}, o);
  // The child is killed and reaped before the result is checked, so a failed assertion cannot
  // leave it running.
  ASSERT_TRUE(server->kill().ok());
  ASSERT_TRUE(server->wait().ok());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().sentence(), "HTTP request to https://127.0.0.1:" + std::to_string(port) +
                                      " failed: the server's TLS certificate is not trusted");
}

}  // namespace
}  // namespace zvk

/*
 * Runs run_engine_update_check against local TLS servers and checks both the status text the page
 * would get and what the check leaves as the pending update. Each case points ZVK_DESKTOP_WEB_URL
 * at a fresh server through ScopedEnv, builds an UpdateHarness, seeds a marker pending update,
 * runs the check off the main thread through check_answer, and compares the encoded status or the
 * error sentence. The seed shows what the check did with the stored update: a failed check keeps
 * it, an up-to-date answer clears it, and a newer release replaces it. Later tests cover the
 * transport bounds, redirects, the request path, the installing guard, a poisoned lock, the
 * main-thread refusal and the encoding of the status record.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "../support/test_http_server.h"
#include "drip_server.h"
#include "support/json_writer.h"
#include "update_harness.h"

namespace zvk {
namespace {

using ::testing::HasSubstr;
using testing::ScopedEnv;
using testing::UpdateHarness;

// The encoded status texts the check can answer with; since the member order is fixed, the tests
// compare whole strings rather than parsed values.
constexpr const char* kUpToDate =
    R"({"available":false,"checked":true,"installing":false,"message":"ZVK Quorvel is up to date."})";
constexpr const char* kAvailable =
    R"({"available":true,"checked":true,"installing":false,"message":"Update available."})";
// installing is true here: this is the answer while an install runs, and it still reports an
// update as available.
constexpr const char* kRunning =
    R"({"available":true,"checked":true,"installing":true,"message":"Update available."})";

// The check blocks, so like the engine's request threads the test calls it off the main thread.
std::string check_answer(UpdateHarness& harness) {
  // off_main runs the job on a thread of its own and waits for it, because the check refuses to
  // run on the main thread, as TheMainThreadIsRefused shows.
  auto status = testing::off_main([&] { return run_engine_update_check(harness.app(), harness.client()); });
  // A failure becomes "error: " followed by its sentence, so a success and a failure can both be
  // compared as one string.
  return status ? encode_update_status(*status) : "error: " + status.error().sentence();
}

// Release document fragment with both Windows keys; where both are present the check picks the
// nsis entry, as the expected pending_url of the cases shows. The check never fetches these port 1
// addresses; it only stores them.
const std::string kPlatforms =
    R"("platforms":{"windows-x86_64":{"url":"https://127.0.0.1:1/plain","signature":"plain-sig"},)"
    R"("windows-x86_64-nsis":{"url":"https://127.0.0.1:1/nsis","signature":"nsis-sig"}})";

TEST(UpdateCheck, AnswersAndPendingUpdateFollowTheReleaseDocument) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string answer;
    // Address the pending update should hold after the check; left empty, the comparison is
    // skipped.
    std::string pending;  // the version afterwards; "seed" means unchanged
    std::string url = "";
  };
  // Prefix of every failed check's answer; each case appends the cause.
  const std::string check_failed = "error: Unable to check for desktop updates: ";
  // Each row gives a server status and body, the expected answer and the pending version
  // afterwards. A leading v or vv is ignored, a pre-release ranks below its release and build
  // metadata above it, so only the +7 row, the later versions and the flat document find an
  // update. A missing platform entry fails even when the version is not newer. Duplicates are
  // refused only in members that are read, and name counts as the same member as version.
  const Case cases[] = {
      {"204 after an earlier find", 204, "", kUpToDate, "none"},
      {"equal version", 200, R"({"version":"2026.10.12",)" + kPlatforms + "}", kUpToDate, "none"},
      {"v and the equal version", 200, R"({"version":"v2026.10.12",)" + kPlatforms + "}", kUpToDate, "none"},
      {"vv and the equal version", 200, R"({"name":"vv2026.10.12",)" + kPlatforms + "}", kUpToDate, "none"},
      {"older version", 200, R"({"version":"2026.9.30",)" + kPlatforms + "}", kUpToDate, "none"},
      {"pre-release of the same numbers", 200, R"({"version":"2026.10.12-rc.1",)" + kPlatforms + "}",
       kUpToDate, "none"},
      {"build metadata ranks above none", 200, R"({"version":"2026.10.12+7",)" + kPlatforms + "}", kAvailable,
       "2026.10.12+7", "https://127.0.0.1:1/nsis"},
      {"newer with both keys", 200,
       R"({"version":"2026.10.13","pub_date":"2026-10-13T08:00:00Z",)" + kPlatforms + "}", kAvailable,
       "2026.10.13", "https://127.0.0.1:1/nsis"},
      {"newer with the plain key", 200,
       R"({"version":"v2026.11.0","platforms":{"windows-x86_64":{"url":"https://127.0.0.1:1/plain","signature":"s"}}})",
       kAvailable, "2026.11.0", "https://127.0.0.1:1/plain"},
      {"flat newer", 200,
       R"({"version":"2027.1.0","url":"https://127.0.0.1:1/flat","signature":"s","notes":"n"})", kAvailable,
       "2027.1.0", "https://127.0.0.1:1/flat"},
      {"neither key", 200,
       R"({"version":"2026.10.13","platforms":{"linux-x86_64":{"url":"https://127.0.0.1:1/l","signature":"s"}}})",
       check_failed + "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
                      "found in the response `platforms` object",
       "seed"},
      {"neither key and not newer", 200, R"({"version":"2026.10.12","platforms":{}})",
       check_failed + "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
                      "found in the response `platforms` object",
       "seed"},
      {"flat without url", 200, R"({"version":"2026.10.13","signature":"s"})",
       check_failed + "the `url` field was not set on the updater response", "seed"},
      {"flat without signature", 200, R"({"version":"2026.10.13","url":"https://127.0.0.1:1/x"})",
       check_failed + "the `signature` field was not set on the updater response", "seed"},
      {"404", 404, "missing", check_failed + "Could not fetch a valid release JSON from the remote", "seed"},
      {"500", 500, "{}", check_failed + "Could not fetch a valid release JSON from the remote", "seed"},
      {"not JSON", 200, "<html>", check_failed + "error decoding response body", "seed"},
      {"duplicate version", 200, R"({"version":"2026.10.13","version":"2026.10.14",)" + kPlatforms + "}",
       check_failed + "duplicate field `version`", "seed"},
      {"version and name", 200, R"({"version":"2026.10.13","name":"2026.10.13",)" + kPlatforms + "}",
       check_failed + "duplicate field `version`", "seed"},
      {"duplicate url in the used entry", 200,
       R"({"version":"2026.10.13","platforms":{"windows-x86_64":{"url":"a","url":"b","signature":"s"}}})",
       check_failed + "duplicate field `url`", "seed"},
      {"a repeated unread member is fine", 200,
       R"({"version":"2026.10.13","extra":1,"extra":2,)" + kPlatforms + "}", kAvailable, "2026.10.13",
       "https://127.0.0.1:1/nsis"},
      {"no version", 200, "{" + kPlatforms + "}", check_failed + "missing field `version`", "seed"},
      {"bad date", 200, R"({"version":"2026.10.13","pub_date":"13 Oct 2026",)" + kPlatforms + "}",
       check_failed + "invalid value for `pub_date`: input contains invalid characters", "seed"},
      {"date out of range", 200,
       R"({"version":"2026.10.13","pub_date":"2026-02-30T00:00:00+01:00",)" + kPlatforms + "}",
       check_failed + "invalid value for `pub_date`: input is out of range", "seed"},
  };
  for (const Case& c : cases) {
    // Names the case in each failing assertion's message.
    SCOPED_TRACE(c.name);
    test::TlsTestServer server(testing::cert_dir(), [&](const test::TlsRequest&) {
      // The 204 answer is written by hand with no body; every other status goes through
      // http_response, with the reason OK only for 200.
      if (c.status == 204) return std::string("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
      return test::http_response(c.status, c.status == 200 ? "OK" : "Error", c.body);
    });
    ScopedEnv env;
    // Set before the harness is built, so the check uses this server as the web origin.
    env.set("ZVK_DESKTOP_WEB_URL", server.origin());
    UpdateHarness harness;
    // The seed shows the outcome: kept as seed, cleared to none, or replaced by the release's
    // version.
    harness.set_pending(testing::earlier_update("seed"));
    EXPECT_EQ(check_answer(harness), c.answer);
    EXPECT_EQ(harness.pending_version(), c.pending);
    // Only the cases that find an update name an address to compare.
    if (!c.url.empty()) {
      EXPECT_EQ(harness.pending_url(), c.url);
    }
    // Each check makes exactly one request, and it asks for JSON.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].has_header_line("Accept: application/json"));
  }
}

TEST(UpdateCheck, ADownloadAddressMustBeAnAbsoluteHttpUrl) {
  // Answer for a text that is not an absolute URL.
  const std::string not_url =
      "error: Unable to check for desktop updates: invalid value for `url`: the "
      "text is not an absolute URL";
  // Answer for an absolute URL whose scheme is neither http nor https.
  const std::string not_http =
      "error: Unable to check for desktop updates: invalid value for `url`: the "
      "URL's scheme is not http or https";
  struct Case {
    const char* name;
    std::string url;
    bool flat;  // the top-level entry, else the platform entry
    std::string answer;
  };
  // A text with no scheme is not absolute; one whose scheme is anything but http or https is
  // refused, and localhost:8080/package counts as having a scheme, so it gets the scheme sentence.
  // Plain http is accepted at this stage; UpdateInstall's tests show it refused later at download.
  // The flat cases put the URL in the top-level entry instead of the platform entry.
  const Case cases[] = {
      {"words", "not a url", false, not_url},
      {"colons", "::::", false, not_url},
      {"empty", "", false, not_url},
      {"a path alone", "/package", false, not_url},
      {"a host without a scheme", "127.0.0.1:1/package", false, not_url},
      {"a name taken for a scheme", "localhost:8080/package", false, not_http},
      {"ftp", "ftp://127.0.0.1/package", false, not_http},
      {"file", "file:///etc/passwd", false, not_http},
      {"flat words", "not a url", true, not_url},
      {"https", "https://127.0.0.1:1/package", false, kAvailable},
      {"http", "http://127.0.0.1:1/package", false, kAvailable},
      {"flat https", "https://127.0.0.1:1/package", true, kAvailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // dump writes the URL as a quoted, escaped JSON string, so even the empty and colon texts keep
    // the body valid JSON.
    const std::string url = nlohmann::json(c.url).dump();
    // The same URL goes either into the top-level members or into the windows-x86_64 platform
    // entry.
    const std::string body = c.flat ? R"({"version":"2026.10.13","url":)" + url + R"(,"signature":"s"})"
                                    : R"({"version":"2026.10.13","platforms":{"windows-x86_64":{"url":)" +
                                          url + R"(,"signature":"s"}}})";
    test::TlsTestServer server(testing::cert_dir(),
                               [&](const test::TlsRequest&) { return test::http_response(200, "OK", body); });
    ScopedEnv env;
    env.set("ZVK_DESKTOP_WEB_URL", server.origin());
    UpdateHarness harness;
    harness.set_pending(testing::earlier_update("seed"));
    EXPECT_EQ(check_answer(harness), c.answer);
    // Only an accepted URL replaces the seed with the release's version; every refusal leaves it.
    const bool found = c.answer == kAvailable;
    EXPECT_EQ(harness.pending_version(), found ? "2026.10.13" : "seed");
  }
}

TEST(UpdateCheck, ADrippingReleaseDocumentFailsWithinItsBoundAndALaterCheckWorks) {
  // Turned off after the first check, so the same server then answers 204.
  std::atomic<bool> drip{true};
  test::DripServer server(testing::cert_dir(), [&](const test::TlsRequest&) {
    // A dripping JSON answer, one byte every 500 ms, as UpdateFeed describes.
    if (drip) return test::dripping_answer(4096, "application/json");
    return test::DripAnswer{"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"};
  });
  ScopedEnv env;
  env.set("ZVK_DESKTOP_WEB_URL", server.origin());
  testing::HarnessOptions options;
  // Cuts the bound on the whole release document to one second so the test ends quickly; the
  // low-speed limit alone does not end a drip.
  options.transport = [](shell::UpdaterTransport& transport) {
    transport.release_document_time = std::chrono::seconds(1);
  };
  UpdateHarness harness(options);
  harness.set_pending(testing::earlier_update("seed"));
  const auto start = std::chrono::steady_clock::now();
  // A byte every 500 ms passes the low-speed limit; only the bound on the whole answer ends it.
  EXPECT_EQ(check_answer(harness), "error: Unable to check for desktop updates: HTTP request to " +
                                       server.origin() + " failed: timed out");
  // The generous margin only shows that the bound, not the length of the drip, ended the check.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // A timed-out check keeps the stored update.
  EXPECT_EQ(harness.pending_version(), "seed");
  drip = false;
  // A later check on the same harness succeeds, so the timed-out transfer leaves nothing behind
  // that blocks the next one.
  EXPECT_EQ(check_answer(harness), kUpToDate);
}

// A check that begins at https stays on https: the release document decides what is installed, so a
// redirect of it to plain http is refused before anything goes out in the clear; one to https is
// followed.
TEST(UpdateCheck, AReleaseDocumentRedirectedToHttpIsRefused) {
  // Start of a release document naming the windows-x86_64 entry; each server appends its own
  // package address and the closing braces.
  const std::string release = R"({"version":"2026.10.13","platforms":{"windows-x86_64":{"url":")";
  // Plain HTTP server that must never be asked; its request count is checked after both cases.
  test::TestHttpServer plain([&](const test::RawRequest&) {
    return test::http_response(200, "OK", release + "http://127.0.0.1:1/package" + R"(","signature":"s"}}})");
  });
  struct Case {
    const char* name;
    bool to_plain;  // else to another path of the same https server
  };
  // The first case redirects to the plain server, the second to /release on the same https server.
  for (const Case& c : {Case{"to http", true}, Case{"to https", false}}) {
    SCOPED_TRACE(c.name);
    // Filled in once the server is running, because its port is known only then; the handler
    // captures it by reference and reads it when a request comes.
    std::string origin;
    test::TlsTestServer server(testing::cert_dir(), [&](const test::TlsRequest& request) {
      // Only /release answers with the document; every other target, the first request included,
      // is redirected.
      if (request.target() == "/release") {
        return test::http_response(200, "OK", release + origin + R"(/package","signature":"s"}}})");
      }
      return "HTTP/1.1 302 Found\r\nLocation: " + (c.to_plain ? plain.url("/release") : origin + "/release") +
             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    });
    origin = server.origin();
    ScopedEnv env;
    env.set("ZVK_DESKTOP_WEB_URL", origin);
    UpdateHarness harness;
    harness.set_pending(testing::earlier_update("seed"));
    // A refused redirect keeps the seed; a followed one stores the release and its package address
    // on this origin.
    if (c.to_plain) {
      EXPECT_EQ(check_answer(harness), "error: Unable to check for desktop updates: HTTP request to " +
                                           origin +
                                           " failed: a redirect to a URL that is not https was refused");
      EXPECT_EQ(harness.pending_version(), "seed");
    } else {
      EXPECT_EQ(check_answer(harness), kAvailable);
      EXPECT_EQ(harness.pending_url(), origin + "/package");
    }
  }
  // A count above zero means the client followed the redirect into the clear.
  EXPECT_EQ(plain.requests(), 0) << "the release document was fetched in the clear";
}

TEST(UpdateCheck, TheRequestPathComesFromTheWebOriginAndTheVersion) {
  struct Case {
    std::string origin_suffix;
    std::string version;
    std::string target;
  };
  // The request path is the origin's own path with its slashes trimmed, then /api/desktop-updates,
  // the platform, the architecture and the version percent-encoded: a + becomes %2B while a -
  // stays. A suffix of slashes alone leaves no prefix, and /app/ gives /app.
  const Case cases[] = {
      {"", "2026.10.12", "/api/desktop-updates/windows/x86_64/2026.10.12"},
      {"/app/", "2026.10.12", "/app/api/desktop-updates/windows/x86_64/2026.10.12"},
      {"///", "2026.10.12", "/api/desktop-updates/windows/x86_64/2026.10.12"},
      {"", "1.2.3+4", "/api/desktop-updates/windows/x86_64/1.2.3%2B4"},
      {"", "1.2.3-beta.1", "/api/desktop-updates/windows/x86_64/1.2.3-beta.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin_suffix + " " + c.version);
    test::TlsTestServer server(testing::cert_dir(), [](const test::TlsRequest&) {
      return std::string("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    });
    ScopedEnv env;
    env.set("ZVK_DESKTOP_WEB_URL", server.origin() + c.origin_suffix);
    testing::HarnessOptions options;
    // The harness reports this as the client's version, which goes into the path.
    options.version = c.version;
    UpdateHarness harness(options);
    EXPECT_EQ(check_answer(harness), kUpToDate);
    // A 204 answer counts as up to date, so the only thing compared is the path of the single
    // request.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target(), c.target);
  }
}

TEST(UpdateCheck, WhileAnInstallRunsNoRequestIsMade) {
  // Answers nothing; it is never reached, since a check during an install makes no request.
  test::TlsTestServer server(testing::cert_dir(), [](const test::TlsRequest&) { return std::string(); });
  ScopedEnv env;
  env.set("ZVK_DESKTOP_WEB_URL", server.origin());
  UpdateHarness harness;
  harness.set_pending(testing::earlier_update("seed"));
  // With installing set, the check answers kRunning at once and keeps the seed.
  harness.set_installing(true);
  EXPECT_EQ(check_answer(harness), kRunning);
  EXPECT_EQ(harness.pending_version(), "seed");
  EXPECT_TRUE(server.requests().empty());
}

TEST(UpdateCheck, RefusalsBeforeAnyRequest) {
  struct Case {
    std::string web_url;
    std::string answer;
  };
  // An http endpoint is refused as insecure and a text that does not parse as a URL gets its own
  // sentence; both come before any connection and keep the seed.
  const Case cases[] = {
      {"http://127.0.0.1:9",
       "error: Unable to configure desktop update check: The configured updater endpoint "
       "must use a secure protocol like `https`."},
      {"not a url", "error: ZVK_DESKTOP_WEB_URL must be a valid URL"},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    env.set("ZVK_DESKTOP_WEB_URL", c.web_url);
    UpdateHarness harness;
    harness.set_pending(testing::earlier_update("seed"));
    EXPECT_EQ(check_answer(harness), c.answer);
    EXPECT_EQ(harness.pending_version(), "seed");
  }
}

TEST(UpdateCheck, APoisonedLockGivesItsSentence) {
  ScopedEnv env;
  // A valid https address, so the only failure left is the poisoned lock; its sentence is the
  // whole answer.
  env.set("ZVK_DESKTOP_WEB_URL", "https://127.0.0.1:9");
  UpdateHarness harness;
  // Makes the next lock of the installing flag fail, as a lock whose holder died would.
  harness.state().update_installing.poison_for_test();
  EXPECT_EQ(check_answer(harness), "error: Desktop update install state lock is unavailable");
}

TEST(UpdateCheck, AStalledServerFailsWithinTheLimitAndALaterCheckWorks) {
  // Counts requests, so only the first one stalls.
  std::atomic<int> calls{0};
  // The handler needs the server itself to call stall; the pointer is set right after
  // construction, before the first check sends a request.
  test::TlsTestServer* self = nullptr;
  test::TlsTestServer server(testing::cert_dir(), [&](const test::TlsRequest&) {
    if (calls++ == 0) {
      self->stall();  // sends nothing until the test lets go
      return std::string();
    }
    return std::string("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  });
  self = &server;
  ScopedEnv env;
  env.set("ZVK_DESKTOP_WEB_URL", server.origin());
  UpdateHarness harness;
  // The harness's transport limits end this check with a timeout; the exact sentence depends on
  // which limit fires, so only parts of it are compared.
  const std::string stalled = check_answer(harness);
  EXPECT_THAT(stalled, HasSubstr("error: Unable to check for desktop updates: HTTP request to "));
  EXPECT_THAT(stalled, HasSubstr("timed out"));
  // Lets the first handler return, so the second request is answered with 204.
  server.release_stall();
  EXPECT_EQ(check_answer(harness), kUpToDate);
}

TEST(UpdateCheck, AReleaseDocumentFarLargerThanAnyIsRefusedUnread) {
  // Valid JSON after megabytes of white space: the update server cannot make the client hold a body of
  // any size it likes in memory.
  const std::string body =
      std::string(std::size_t{16} << 20, ' ') + R"({"version":"2026.10.13",)" + kPlatforms + "}";
  // Content-Length announces the whole body; the expected error names a size limit rather than a
  // JSON error, so the body was refused before it was parsed.
  test::TlsTestServer server(testing::cert_dir(), [&](const test::TlsRequest&) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  });
  ScopedEnv env;
  env.set("ZVK_DESKTOP_WEB_URL", server.origin());
  UpdateHarness harness;
  const std::string answer = check_answer(harness);
  EXPECT_THAT(answer, HasSubstr("error: Unable to check for desktop updates: HTTP request to "));
  EXPECT_THAT(answer, HasSubstr("the response body is larger than"));
}

TEST(UpdateCheck, TheMainThreadIsRefused) {
  ScopedEnv env;
  env.set("ZVK_DESKTOP_WEB_URL", "https://127.0.0.1:9");
  UpdateHarness harness;
  // Called directly on the test's main thread, both the check and the install refuse with the same
  // sentence.
  auto checked = run_engine_update_check(harness.app(), harness.client());
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().sentence(), "Desktop updates cannot run on the main thread");
  auto installed = run_engine_update_install(harness.app(), harness.client());
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().sentence(), "Desktop updates cannot run on the main thread");
}

TEST(UpdateStatus, BothFormsKeepTheirMemberOrder) {
  // The members are given as available, checked, installing, message; the message holds a quote
  // and a newline to test escaping.
  const DesktopUpdateStatus status{false, true, false, "Say \"hi\"\n"};
  EXPECT_EQ(encode_update_status(status),
            R"({"available":false,"checked":true,"installing":false,"message":"Say \"hi\"\n"})");
  // The members are already in alphabetical order, which nlohmann::json's default object also
  // uses, so a parse and dump gives the same text.
  EXPECT_EQ(nlohmann::json::parse(encode_update_status(status)).dump(),
            R"({"available":false,"checked":true,"installing":false,"message":"Say \"hi\"\n"})");
}

TEST(UpdateStatus, AMessageThatIsNotUtf8ReachesBothFormsWithReplacementCharacters) {
  struct Case {
    std::string message;
    std::string want;  // the message as both forms write it
  };
  // Each message holds bytes that are not valid UTF-8 beside ordinary text; want shows the
  // replacement characters and, in the third case, the quotes escaped.
  const Case cases[] = {
      {"cut \xC3", "cut \xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82 \"q\"", "\xEF\xBF\xBD \\\"q\\\""},
  };
  for (const auto& c : cases) {
    const DesktopUpdateStatus status{true, true, false, c.message};
    // Both forms must give the same text: the direct encoder here, the record through the strict
    // compact writer below.
    EXPECT_EQ(encode_update_status(status),
              R"({"available":true,"checked":true,"installing":false,"message":")" + c.want + R"("})")
        << c.want;
    // The engine's reply holds the record as an object value, which the strict writer of its lines takes.
    EXPECT_EQ(write_json_compact(nlohmann::json(update_status_record(status))).value_or("refused"),
              R"({"available":true,"checked":true,"installing":false,"message":")" + c.want + R"("})")
        << c.want;
  }
}

}  // namespace
}  // namespace zvk

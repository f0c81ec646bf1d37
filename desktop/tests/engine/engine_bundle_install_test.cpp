/*
 * Tests for fetching the desktop engine manifest, fetching engine resources with a size cap, and
 * installing engine bundles into the client folder's "bundles" folder. Each test makes a
 * ClientFolder and a RunningHost aimed at a web origin: a TestHttpServer with a scripted answer,
 * an EndlessModuleServer, a SamplePlatform that publishes the engine fixture, or a port that
 * refuses connections. It then calls fetch_engine_manifest, fetch_engine_resource,
 * install_engine_bundle or bundle_file_matches and checks the error sentence, the requests the
 * server saw, the files left behind and, for oversized input, how far peak resident memory grew.
 * SmallDisk, module_of_size and plant_sparse_file set up full disks, modules of a chosen size and
 * huge planted files. The usual order inside a test is publish, fetch the manifest, clear the
 * recorded requests, install, then inspect.
 */
#include "engine/bundle/engine_bundle_install.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>

#include "bundle_test_support.h"
#include "engine/bundle/engine_manifest_fetch.h"
#include "engine/bundle/engine_resource.h"
#include "engine/bundle/engine_trust_key.h"
#include "sample_platform.h"
#include "support/loopback_listener.h"
#include "support/test_http_server.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;
using testing::ClientFolder;
using testing::EventSink;
using testing::fixture_module;
using testing::manifest_json;
using testing::manifest_of;
using testing::RunningHost;
using testing::SamplePlatform;
using testing::SigningKey;
namespace fs = std::filesystem;

// Content-Length comes from the body's size and the connection is closed after it, so the client
// can read to a known end; for example, the body "gone" gives "...Content-Length: 4\r\nConnection:
// close\r\n\r\ngone".
std::string http_answer(const std::string& status_line, const std::string& body) {
  return status_line + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The names in a folder, sub-folders with a trailing "/".
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  // The error_code overload gives an empty set for a missing folder instead of throwing, so a
  // listing can be taken before any install has created the folder.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    out.insert(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
  return out;
}

// A one-second fetch timeout, so tests whose server stalls or is absent end quickly; every other
// option keeps its default.
EngineHostOptions short_fetches() {
  EngineHostOptions options;
  options.fetch_timeout = 1s;
  return options;
}

TEST(EngineManifestFetchTest, EachAnswerOfTheWebAppHasItsOutcome) {
  const Manifest manifest = manifest_of("export {};\n");
  struct Case {
    const char* what;
    std::string response;
    // When true, the host demands a signature even though the manifest built here has none, which
    // the last case relies on.
    bool force_signatures;
    std::optional<std::string> want_error;  // none: the manifest; "" : no manifest (404)
  };
  // The 500 case shows that the sentence uses the standard reason phrase for the code, not the
  // server's own "Oops"; 599 has no standard phrase. The 204 and 302 cases both reach the JSON
  // parser with an empty body, which shows the redirect is not followed.
  const Case cases[] = {
      {"200", http_answer("HTTP/1.1 200 OK", manifest_json(manifest)), false, std::nullopt},
      {"404", http_answer("HTTP/1.1 404 Not Found", "gone"), false, ""},
      {"500 with the server's own phrase", http_answer("HTTP/1.1 500 Oops", "x"), false,
       "HTTP request to http://127.0.0.1:PORT failed: the server answered 500 Internal Server Error"},
      {"503", http_answer("HTTP/1.1 503 Service Unavailable", ""), false,
       "HTTP request to http://127.0.0.1:PORT failed: the server answered 503 Service Unavailable"},
      {"418", http_answer("HTTP/1.1 418 Whatever", ""), false,
       "HTTP request to http://127.0.0.1:PORT failed: the server answered 418 I'm a teapot"},
      {"599", http_answer("HTTP/1.1 599 Odd", ""), false,
       "HTTP request to http://127.0.0.1:PORT failed: the server answered 599 <unknown status code>"},
      {"204 empty", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", false,
       "Invalid desktop engine manifest: JSON text ends before its value is complete"},
      {"a redirect is not followed",
       "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n", false,
       "Invalid desktop engine manifest: JSON text ends before its value is complete"},
      {"not JSON", http_answer("HTTP/1.1 200 OK", "<html>"), false,
       "Invalid desktop engine manifest: JSON syntax error at byte 1"},
      {"wrong shape", http_answer("HTTP/1.1 200 OK", R"([2,"a","b",1])"), false,
       "The web app's desktop engine manifest is not one this app runs."},
      {"unsigned where a signature is needed", http_answer("HTTP/1.1 200 OK", manifest_json(manifest)), true,
       "The web app's desktop engine is not signed by a key this app trusts."},
  };
  for (const auto& c : cases) {
    std::string head;
    // The handler records the request head, so the test can check the path and headers the host
    // sent.
    test::TestHttpServer server([&](const test::RawRequest& request) {
      head = request.head;
      return c.response;
    });
    ClientFolder folder;
    EngineHostOptions options;
    options.force_signature_check = c.force_signatures;
    RunningHost h(folder, options, server.url("/"));
    auto fetched = fetch_engine_manifest(*h.host);
    // The origin ends in "/", yet the request path is the engine folder plus manifest.json with
    // exactly one slash between them.
    EXPECT_TRUE(head.starts_with("GET /desktop-engine/manifest.json HTTP/1.1\r\n")) << c.what << ": " << head;
    EXPECT_NE(head.find("\r\nCache-Control: no-cache"), std::string::npos) << c.what;
    // Exactly one request, even for the 5xx answers: the fetch does not retry.
    EXPECT_EQ(server.requests(), 1) << c.what;
    // Three outcomes. No expected error means a manifest equal to the one served. An empty string
    // means success with no manifest, as for 404. Any other text is the exact error sentence.
    if (!c.want_error) {
      ASSERT_TRUE(fetched.ok()) << c.what << ": " << fetched.error().sentence();
      ASSERT_TRUE(fetched->has_value()) << c.what;
      EXPECT_EQ(**fetched, manifest) << c.what;
    } else if (c.want_error->empty()) {
      ASSERT_TRUE(fetched.ok()) << c.what << ": " << fetched.error().sentence();
      EXPECT_FALSE(fetched->has_value()) << c.what;
    } else {
      ASSERT_FALSE(fetched.ok()) << c.what;
      std::string want = *c.want_error;
      if (auto at = want.find("PORT"); at != std::string::npos)
        want.replace(at, 4, std::to_string(server.port()));
      EXPECT_EQ(fetched.error().sentence(), want) << c.what;
    }
  }
}

TEST(EngineManifestFetchTest, AStalledOrAbsentServerFailsInTime) {
  // The handler blocks until the server stops, so the request is accepted but never answered, and
  // only the 300 ms fetch timeout can end it.
  test::TestHttpServer stalled([&](const test::RawRequest&) {
    stalled.wait_until_stopped();
    return std::string();
  });
  // A port held by a socket that never listens refuses connections, whatever runs alongside.
  const testing::ClosedLoopbackPort held;
  const std::string refused = held.origin();

  struct Case {
    std::string web;
    std::string want;
  };
  const Case cases[] = {
      {stalled.url("/"),
       "HTTP request to http://127.0.0.1:" + std::to_string(stalled.port()) + " failed: timed out"},
      {refused, "HTTP request to " + refused + " failed: connection refused"},
  };
  for (const auto& c : cases) {
    ClientFolder folder;
    EngineHostOptions options;
    // Well under kHangBound, so the timing check below shows that the timeout, not a test-wide
    // bound, ended the fetch.
    options.fetch_timeout = 300ms;
    RunningHost h(folder, options, c.web);
    const auto before = std::chrono::steady_clock::now();
    auto fetched = fetch_engine_manifest(*h.host);
    EXPECT_LT(std::chrono::steady_clock::now() - before, testing::kHangBound) << c.web;
    ASSERT_FALSE(fetched.ok()) << c.web;
    EXPECT_EQ(fetched.error().sentence(), c.want);
  }
}

TEST(EngineManifestFetchTest, AManifestFarLargerThanAnyManifestIsRefusedUnread) {
  // Valid JSON after megabytes of white space: the web app cannot make the client hold a body of any
  // size it likes in memory.
  const Manifest manifest = manifest_of("export {};\n");
  // 4 << 20 is 4194304 spaces before the JSON. The expected sentence names a cap of 1048576 bytes,
  // so the read stops within the first MiB and never reaches the valid JSON at the end.
  const std::string padded = std::string(std::size_t{4} << 20, ' ') + manifest_json(manifest);
  test::TestHttpServer server(
      [&](const test::RawRequest&) { return http_answer("HTTP/1.1 200 OK", padded); });
  ClientFolder folder;
  RunningHost h(folder, short_fetches(), server.url("/"));
  auto fetched = fetch_engine_manifest(*h.host);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().sentence(), "Invalid desktop engine manifest: it is larger than 1048576 bytes");
}

TEST(EngineManifestFetchTest, TheMainThreadNeverWaitsForTheWebApp) {
  ClientFolder folder;
  // Makes the call run as if on the main thread. The fetch is refused outright, so no web URL is
  // needed.
  folder.shell->main_thread = true;
  RunningHost h(folder);
  auto fetched = fetch_engine_manifest(*h.host);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().sentence(), "The desktop engine's web requests cannot run on the main thread");
}

TEST(EngineResourceTest, ACapCutsTheBodyAndSaysSo) {
  const std::string body(5000, 'm');
  test::TestHttpServer server([&](const test::RawRequest&) { return http_answer("HTTP/1.1 200 OK", body); });
  struct Case {
    std::optional<std::size_t> cap;
    std::size_t want_size;
    bool want_cut;
  };
  // A cap at or above the body size leaves the body whole and uncut, as 5001 and 5000 show. A
  // smaller cap trims the body to exactly the cap and sets cut: cap 4999 gives 4999 bytes, cut
  // true.
  const Case cases[] = {{std::nullopt, 5000, false}, {5001, 5000, false}, {5000, 5000, false},
                        {4999, 4999, true},          {11, 11, true},      {1, 1, true}};
  for (const auto& c : cases) {
    auto got = fetch_engine_resource(server.url("/m"), {5s, c.cap});
    ASSERT_TRUE(got.ok()) << c.want_size << ": " << got.error().sentence();
    // A successful result holds a variant, and a 200 answer is expected to give the body
    // alternative.
    const auto& fetched = std::get<EngineResourceBody>(*got);
    EXPECT_EQ(fetched.bytes.size(), c.want_size);
    EXPECT_EQ(fetched.cut, c.want_cut) << c.want_size;
  }
}

// A loopback web origin whose manifest is given and whose module never ends: every other path is
// answered with bytes until the client hangs up (or, to spare the machine a client that never does,
// 1 GiB). Stopped by its destructor.
class EndlessModuleServer {
 public:
  // The pipe lets the destructor wake the serving thread out of any blocking poll. The thread
  // starts last, after every member it reads has been built.
  explicit EndlessModuleServer(std::string manifest) : manifest_(std::move(manifest)) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2";
    wake_read_ = Fd(wake[0]);
    wake_write_ = Fd(wake[1]);
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessModuleServer() {
    // Closing the write end makes the read end report a hang-up to poll, so serve returns. This
    // must come before join, which would otherwise wait forever.
    wake_write_.reset();
    thread_.join();
  }
  std::string origin() const { return listener_.origin("http"); }
  int module_requests() const { return module_requests_.load(); }

 private:
  bool stopped() const {
    // A zero-timeout poll: any event on the wake pipe, which can only be the hang-up from the
    // destructor, means stop.
    pollfd p{wake_read_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
  }
  void serve() {
    for (;;) {
      pollfd p[2] = {{wake_read_.get(), POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
      // A failed poll, for example one interrupted by a signal, is simply retried.
      if (::poll(p, 2, -1) < 0) continue;
      // The wake pipe is checked first, so a stop wins over a pending connection.
      if (p[0].revents != 0) return;
      Fd connection(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) continue;
      std::string head;
      char buffer[4096];
      // Reads until the blank line that ends the request head. Each wait also watches the wake
      // pipe, so a client that never finishes its head cannot keep the destructor waiting.
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd r[2] = {{wake_read_.get(), POLLIN, 0}, {connection.get(), POLLIN, 0}};
        if (::poll(r, 2, -1) < 0 || r[0].revents != 0) return;
        const ssize_t n = ::read(connection.get(), buffer, sizeof buffer);
        // On end of file or a read error, the head so far is used as it is.
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string target = head.substr(0, head.find("\r\n"));
      // The trailing space matches only a request line whose path ends in manifest.json, such as
      // "GET /desktop-engine/manifest.json HTTP/1.1".
      if (target.find("/manifest.json ") != std::string::npos) {
        (void)write_all(connection.get(), http_answer("HTTP/1.1 200 OK", manifest_));
        // Leaving the loop body closes the connection through Fd's destructor; the manifest answer
        // carries its own Content-Length.
        continue;
      }
      // Every request other than the manifest counts as a module request.
      ++module_requests_;
      // With no Content-Length, the body ends only when the connection closes, so the client
      // cannot learn its length in advance.
      if (!write_all(connection.get(), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) continue;
      const std::string chunk(64 * 1024, 'm');
      // Sends 64 KiB chunks up to 1 GiB, which is 16384 chunks. It stops early when asked to stop
      // or when a send falls short. MSG_NOSIGNAL turns a closed peer into a failed send instead of
      // SIGPIPE.
      for (std::uint64_t sent = 0; sent < 1024 * testing::kMiB && !stopped(); sent += chunk.size())
        if (::send(connection.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(chunk.size()))
          break;
    }
  }

  const std::string manifest_;
  test::LoopbackListener listener_;
  Fd wake_read_;
  Fd wake_write_;
  // Atomic because the serving thread increments it while the test thread reads it.
  std::atomic<int> module_requests_{0};
  std::thread thread_;
};

TEST(EngineBundleInstallTest, AnUnsignedModuleHasAnAbsoluteCapWhateverLengthItsManifestGives) {
  struct Case {
    const char* what;
    std::uint64_t bytes;  // what the manifest announces
    std::string_view want;
    int want_module_requests;
  };
  const Case cases[] = {
      {"2^40 bytes: refused before any of it is read", std::uint64_t{1} << 40, kUnsignedEngineTooLarge, 0},
      {"one byte over the cap", kUnsignedEngineMaxBytes + 1, kUnsignedEngineTooLarge, 0},
      {"the cap itself: read to one byte beyond it, then refused as any body longer than announced",
       kUnsignedEngineMaxBytes, kEngineDoesNotMatch, 1},
  };
  for (const auto& c : cases) {
    Manifest manifest = manifest_of("export {};\n");
    // Only the announced length changes; the digest is still that of "export {};\n", which the
    // endless body can never match.
    manifest.bytes = c.bytes;
    EndlessModuleServer server(manifest_json(manifest));
    ClientFolder folder;
    EngineHostOptions options;
    // A long timeout, so any refusal comes from the size cap and not from the clock.
    options.fetch_timeout = 30s;
    RunningHost h(folder, options, server.origin());
    // The absolute cap applies to unsigned engines, so the case is only meaningful when no
    // signature is demanded.
    ASSERT_FALSE(h.host->signature_required());
    // Peak RSS is reset first, so the growth below measures this install alone.
    testing::reset_peak_rss();
    const std::uint64_t before = testing::current_rss();
    auto installed = install_engine_bundle(*h.host, manifest);
    const std::uint64_t grown = testing::peak_rss() - before;
    ASSERT_FALSE(installed.ok()) << c.what;
    EXPECT_EQ(installed.error().sentence(), c.want) << c.what;
    // The first two cases are refused from the manifest alone, with no module request. At exactly
    // the cap, one download starts and stops one byte past the announced length.
    EXPECT_EQ(server.module_requests(), c.want_module_requests) << c.what;
    // The server would send 1 GiB, so a bound of 256 MiB plus the allowance for freed-but-held
    // memory shows the body was never held whole.
    EXPECT_LT(grown, 256 * testing::kMiB + testing::kFreedButHeld)
        << c.what << ": the client grew by " << grown / testing::kMiB << " MiB";
    // No case creates the bundles folder.
    EXPECT_FALSE(fs::exists(folder.engine_dir() / "bundles")) << c.what;
    std::cerr << "[ figures  ] " << c.what << ": the client grew by " << grown / testing::kMiB << " MiB\n";
  }
}

TEST(EngineBundleInstallTest, AnEngineStartOnAManifestOfTwoToTheFortiethBytesFailsWithTheSentence) {
  Manifest manifest = manifest_of("export {};\n");
  manifest.bytes = std::uint64_t{1} << 40;
  EndlessModuleServer server(manifest_json(manifest));
  ClientFolder folder;
  testing::PrintedLines printed;
  EngineHostOptions options = testing::quick_engine_options();
  options.fetch_timeout = 30s;
  testing::reset_peak_rss();
  const std::uint64_t before = testing::current_rss();
  // The engine start fetches the manifest itself; the oversized announced length must surface as
  // the printed start-failure line.
  RunningHost h(folder, printed.attach(options), server.origin());
  h.start();
  // Waits for the single line the failed start prints; a false result means the start neither
  // succeeded visibly nor failed.
  ASSERT_TRUE(printed.wait_count(1)) << "the engine start neither failed nor printed";
  const std::uint64_t grown = testing::peak_rss() - before;
  EXPECT_EQ(printed.lines()[0],
            "ZVK Quorvel desktop engine did not start: No desktop engine is available yet: " +
                std::string(kUnsignedEngineTooLarge) + "\n");
  EXPECT_LT(grown, 256 * testing::kMiB + testing::kFreedButHeld)
      << "the client grew by " << grown / testing::kMiB << " MiB";
}

// A host on the sample platform, which publishes the engine fixture.
struct PlatformHost {
  // Members are built in declaration order, platform, folder, then h, so h's initializer can
  // already use folder and platform.base(). h must stay declared last.
  explicit PlatformHost(EngineHostOptions options = short_fetches(), std::string web_suffix = "")
      : h(folder, options, platform.base() + web_suffix) {}
  fs::path bundles() const { return folder.engine_dir() / "bundles"; }
  fs::path record() const { return folder.engine_dir() / "bundle.json"; }
  // The published manifest, fetched as the host fetches it.
  Manifest manifest() {
    auto fetched = fetch_engine_manifest(*h.host);
    // A failed fetch or a 404 records a test failure and returns an empty Manifest, so the caller
    // carries on and fails on its own checks.
    if (!fetched || !*fetched) {
      ADD_FAILURE() << "no manifest: " << (fetched ? std::string("404") : fetched.error().sentence());
      return {};
    }
    return **fetched;
  }

  SamplePlatform platform;
  ClientFolder folder;
  RunningHost h;
};

TEST(EngineBundleInstallTest, TheModuleAndItsRecordAreInstalledAndNothingElseRemains) {
  PlatformHost p;
  const std::string module = fixture_module("echo");
  const auto published = p.platform.publish(module);
  const Manifest manifest = p.manifest();
  // The sample platform signs its manifests, so the install below also covers a signed manifest
  // and its signature in the record.
  ASSERT_TRUE(manifest.signature) << "the sample platform signs with its own key";
  // Left by an interrupted install, and a stranger; the sub-folder stays.
  testing::write_text(p.bundles() / "zvk-desktop-host-00000000000000aa.partial", "half");
  testing::write_text(p.bundles() / "notes.txt", "x");
  fs::create_directories(p.bundles() / "keep" / "inner");
  // Clears the manifest fetch, so the request list below holds only what the install asked for.
  p.platform.clear_requests();

  auto installed = install_engine_bundle(*p.h.host, manifest);
  ASSERT_TRUE(installed.ok()) << installed.error().sentence();
  EXPECT_EQ(*installed, p.bundles() / manifest.file);
  EXPECT_EQ(testing::read_text(*installed), module);
  // The install removed the leftover partial file and the stranger notes.txt, but not the
  // sub-folder "keep".
  EXPECT_EQ(listing(p.bundles()), (std::set<std::string>{manifest.file, "keep/"}));
  // The record is compact JSON with keys in the order manifestVersion, file, sha256, bytes,
  // signature.
  EXPECT_EQ(testing::read_text(p.record()), R"({"manifestVersion":1,"file":")" + manifest.file +
                                                R"(","sha256":")" + manifest.sha256 + R"(","bytes":)" +
                                                std::to_string(module.size()) + R"(,"signature":")" +
                                                *manifest.signature + R"("})");
  EXPECT_EQ(published["file"], manifest.file);
  const auto requests = p.platform.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/desktop-engine/" + manifest.file);
  EXPECT_EQ(requests[0]["cacheControl"], "no-cache");
  // The install leaves only the record and the bundles folder in the engine folder, so no
  // temporary record file remains.
  EXPECT_EQ(listing(p.folder.engine_dir()), (std::set<std::string>{"bundle.json", "bundles/"}))
      << "the record's temporary file is gone";
}

TEST(EngineBundleInstallTest, AModuleInPlaceCostsNoRequestButTheRecordAndTheCleanUpStillHappen) {
  PlatformHost p;
  p.platform.publish(fixture_module("echo"));
  const Manifest manifest = p.manifest();
  ASSERT_TRUE(install_engine_bundle(*p.h.host, manifest).ok());
  // With the record removed and an older engine planted, the next install still has work to do
  // even though the module is already in place.
  fs::remove(p.record());
  testing::write_text(p.bundles() / "zvk-desktop-host-0123456789abcdef.mjs", "an older engine");
  p.platform.clear_requests();

  // The module on disk matches the manifest's digest, so nothing is downloaded, yet the record is
  // written again and the older engine is removed.
  ASSERT_TRUE(install_engine_bundle(*p.h.host, manifest).ok());
  EXPECT_TRUE(p.platform.requests().empty());
  EXPECT_EQ(testing::read_text(p.record()), *write_bundle_record(manifest));
  EXPECT_EQ(listing(p.bundles()), (std::set<std::string>{manifest.file}));
}

TEST(EngineBundleInstallTest, AModuleInPlaceWithAnotherDigestIsDownloadedAgain) {
  PlatformHost p;
  const std::string module = fixture_module("echo");
  p.platform.publish(module);
  const Manifest manifest = p.manifest();
  // A file with the manifest's name but other contents fails the digest check and must be
  // replaced.
  testing::write_text(p.bundles() / manifest.file, "tampered");
  p.platform.clear_requests();
  ASSERT_TRUE(install_engine_bundle(*p.h.host, manifest).ok());
  // Exactly one request, for the module, shows the tampered file was downloaded again.
  EXPECT_EQ(p.platform.requested_paths(), std::vector<std::string>{"/desktop-engine/" + manifest.file});
  EXPECT_EQ(testing::read_text(p.bundles() / manifest.file), module);
  EXPECT_EQ(listing(p.bundles()), (std::set<std::string>{manifest.file}));
}

TEST(EngineBundleInstallTest, AFailedDownloadLeavesTheInstalledBundleAsItWas) {
  struct Case {
    std::string mode;
    std::string want;  // PORT stands for the platform's port
  };
  const Case cases[] = {
      {"short", "The downloaded desktop engine does not match its manifest."},
      {"long", "The downloaded desktop engine does not match its manifest."},
      {"digest", "The downloaded desktop engine does not match its manifest."},
      {"404", "The web app no longer serves this desktop engine."},
      {"500", "HTTP request to http://127.0.0.1:PORT failed: the server answered 500 Internal Server Error"},
      {"stall", "HTTP request to http://127.0.0.1:PORT failed: timed out"},
  };
  for (const auto& c : cases) {
    PlatformHost p;
    p.platform.publish(fixture_module("echo"));
    // A good first install gives a bundle and a record that the failed second install must leave
    // untouched.
    ASSERT_TRUE(install_engine_bundle(*p.h.host, p.manifest()).ok());
    const auto bundles_before = listing(p.bundles());
    const std::string record_before = testing::read_text(p.record());

    p.platform.publish(fixture_module("second"));
    const Manifest next = p.manifest();
    // Switches how the sample platform serves the module for the next download.
    p.platform.mode("serve", c.mode);
    auto installed = install_engine_bundle(*p.h.host, next);
    ASSERT_FALSE(installed.ok()) << c.mode;
    std::string want = c.want;
    if (auto at = want.find("PORT"); at != std::string::npos)
      want.replace(at, 4, p.platform.base().substr(p.platform.base().rfind(':') + 1));
    EXPECT_EQ(installed.error().sentence(), want) << c.mode;
    // The listing is unchanged, so the failed download left no partial file and removed nothing.
    EXPECT_EQ(listing(p.bundles()), bundles_before) << c.mode << ": nothing was written";
    EXPECT_EQ(testing::read_text(p.record()), record_before) << c.mode;
  }
}

// A disk with too little room for one more module, and then room again: a small tmpfs mounted over a
// folder in a mount namespace of the calling thread's own (where mounting is allowed), or a limit on
// the size of the files this process writes.
class SmallDisk {
 public:
  enum class Kind { Tmpfs, FileSizeLimit };
  // Whether a tmpfs can be mounted here; the test thread moves to a mount namespace of its own.
  static bool can_mount() {
    // Takes a mount namespace for this thread, then marks every mount private so the tmpfs below
    // cannot appear outside it. The namespace change stays in effect after the check.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }

  SmallDisk(Kind kind, fs::path folder, std::size_t bytes) : kind_(kind), folder_(std::move(folder)) {
    fs::create_directories(folder_);
    if (kind_ == Kind::Tmpfs) {
      const std::string size = "size=" + std::to_string(bytes);
      // The tmpfs size option bounds the whole mounted folder to `bytes`.
      mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, size.c_str()) == 0;
      EXPECT_TRUE(mounted_) << "mount: " << std::strerror(errno);
    } else {
      // A write past the limit fails with EFBIG instead of ending the process with SIGXFSZ.
      saved_signal_ = ::signal(SIGXFSZ, SIG_IGN);
      // The current limit is saved so make_room and the destructor can restore it; no limit is
      // imposed until fill.
      EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    }
    // fill uses this for the tmpfs filler size.
    limit_ = bytes;
  }
  ~SmallDisk() {
    // Restores room first, so the filler is removed or the file size limit lifted before the
    // unmount and the signal restore.
    make_room();
    if (mounted_) (void)::umount2(folder_.c_str(), MNT_DETACH);
    if (kind_ == Kind::FileSizeLimit) ::signal(SIGXFSZ, saved_signal_);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Takes all but `left` bytes of the room there is.
  void fill(std::size_t used, std::size_t left) {
    // For tmpfs, the filler is limit - used - left. With the test's numbers, 1700 - 700 - 400 KiB
    // gives 600 KiB of filler and leaves 400 KiB free. `used` plus `left` must not exceed the
    // limit.
    if (kind_ == Kind::Tmpfs) {
      testing::write_text(folder_ / "filler", std::string(limit_ - used - left, 'f'));
    } else {
      rlimit small = saved_;
      // For the file size limit, `used` plays no part. No file this process writes may grow past
      // `left`, so a 700 KiB module fails at 400 KiB.
      small.rlim_cur = left;
      EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
  }
  void make_room() {
    if (kind_ == Kind::Tmpfs)
      fs::remove(folder_ / "filler");
    else
      (void)::setrlimit(RLIMIT_FSIZE, &saved_);
  }

 private:
  Kind kind_;
  fs::path folder_;
  std::size_t limit_ = 0;
  bool mounted_ = false;
  rlimit saved_{};
  sighandler_t saved_signal_ = SIG_DFL;
};

// A module of the engine fixture about `bytes` long, one of its own for each `version`.
std::string module_of_size(int version, std::size_t bytes) {
  // The version line makes each module's digest and file name different, even at the same size.
  std::string module = fixture_module("echo") + "// version " + std::to_string(version) + "\n// ";
  // Pads so that, with the final newline, the module is exactly `bytes` long; std::min stops the
  // subtraction from underflowing. For example, a 300-byte prefix and bytes 1000 gives 699 'x'
  // characters plus "\n". A prefix already too long gets no padding and comes out longer.
  module.append(bytes - std::min(bytes, module.size() + 1), 'x');
  return module + "\n";
}

std::vector<std::string> partials_in(const fs::path& dir) {
  std::vector<std::string> out;
  // listing marks folders with "/", so a folder named "x.partial" is not counted here.
  for (const auto& name : listing(dir))
    if (name.ends_with(".partial")) out.push_back(name);
  return out;
}

TEST(EngineBundleInstallTest, AnInstallThatRunsOutOfRoomLeavesNoPartialAndTheNextInstallsOnceThereIsRoom) {
  // 700 KiB modules on a 1700 KiB disk: the first module fits, and the fill leaves 400 KiB, which
  // is too little for a second.
  constexpr std::size_t kModule = 700 * 1024;
  constexpr std::size_t kDisk = 1700 * 1024;
  for (auto kind : {SmallDisk::Kind::FileSizeLimit, SmallDisk::Kind::Tmpfs}) {
    const char* what = kind == SmallDisk::Kind::Tmpfs ? "a full tmpfs" : "a file size limit";
    if (kind == SmallDisk::Kind::Tmpfs && !SmallDisk::can_mount()) {
      std::cerr << "[ skipped  ] " << what << ": no mount namespace here\n";
      continue;
    }
    PlatformHost p;
    // The small disk covers the whole engine folder, so the record writes are limited as well.
    SmallDisk disk(kind, p.folder.engine_dir(), kDisk);
    p.platform.publish(module_of_size(1, kModule));
    const Manifest first = p.manifest();
    ASSERT_TRUE(install_engine_bundle(*p.h.host, first).ok()) << what;

    // Room for part of the next module only: its write fails half-way, twice.
    disk.fill(kModule, 400 * 1024);
    // Two failed attempts in a row show that the first failure leaves nothing behind that disturbs
    // the next.
    for (int version : {2, 3}) {
      p.platform.publish(module_of_size(version, kModule));
      auto installed = install_engine_bundle(*p.h.host, p.manifest());
      ASSERT_FALSE(installed.ok()) << what << ": version " << version;
      EXPECT_TRUE(installed.error().sentence().starts_with("Unable to write "))
          << installed.error().sentence();
      EXPECT_EQ(partials_in(p.bundles()), std::vector<std::string>{}) << what << ": version " << version;
      EXPECT_EQ(listing(p.bundles()), (std::set<std::string>{first.file})) << what;
      EXPECT_EQ(testing::read_text(p.record()), *write_bundle_record(first)) << what;
    }

    // With the filler gone, 1000 KiB are free beside the first module, which is enough for the
    // fourth.
    disk.make_room();
    p.platform.publish(module_of_size(4, kModule));
    const Manifest fourth = p.manifest();
    auto installed = install_engine_bundle(*p.h.host, fourth);
    ASSERT_TRUE(installed.ok()) << what << ": " << installed.error().sentence();
    // After success, only the newest module remains.
    EXPECT_EQ(listing(p.bundles()), (std::set<std::string>{fourth.file})) << what;
  }
}

TEST(EngineBundleInstallTest, AnEngineStartRemovesThePartialFilesOfKilledInstallsAndNothingElse) {
  ClientFolder folder;
  testing::PrintedLines printed;
  EventSink sink;
  const std::string file = folder.install_bundle("echo");
  const fs::path bundles = folder.engine_dir() / "bundles";
  const fs::path outside = folder.dir() / "outside.partial";
  testing::write_text(outside, "not the engine's");
  // The shape removed at start: the prefix, 16 lowercase hexadecimal digits, then ".partial". Each
  // kept name breaks one part of that shape.
  const std::string killed = "zvk-desktop-host-0123456789abcdef.partial";
  const std::vector<std::string> kept = {
      "zvk-desktop-host-0123456789ABCDEF.partial",  // not a digest's lowercase digits
      "zvk-desktop-host-0123456789abcde.partial",   // 15 digits
      "zvk-desktop-host-0123456789abcdef.partial.txt",
      "notes.partial",
  };
  testing::write_text(bundles / killed, "half a module");
  for (const auto& name : kept)
    testing::write_text(bundles / name, "x");
  // A folder and a symbolic link with the removable name shape must both survive, and the link's
  // outside target must stay intact.
  fs::create_directories(bundles / "zvk-desktop-host-00000000000000aa.partial");
  fs::create_symlink(outside, bundles / "zvk-desktop-host-00000000000000bb.partial");

  // The web app cannot be reached: the start runs the installed bundle, and installs nothing.
  RunningHost h(folder, printed.attach(testing::quick_engine_options()));
  h.start();
  ASSERT_TRUE(sink.wait_event("start"));
  h.stop();
  // Nothing was printed, so the start succeeded with the installed bundle.
  EXPECT_EQ(printed.lines(), std::vector<std::string>{});
  std::set<std::string> want(kept.begin(), kept.end());
  want.insert(
      {file, "zvk-desktop-host-00000000000000aa.partial/", "zvk-desktop-host-00000000000000bb.partial"});
  EXPECT_EQ(listing(bundles), want);
  EXPECT_EQ(testing::read_text(outside), "not the engine's");
}

TEST(EngineBundleInstallTest, TheDownloadReadsNoMoreThanOneByteBeyondTheDeclaredLength) {
  PlatformHost p;
  const std::string module = fixture_module("echo");
  p.platform.publish(module);
  Manifest manifest = p.manifest();
  // A manifest that declares far fewer bytes than the module has: the body is cut after 11 bytes.
  manifest.bytes = 10;
  // The announced 10 bytes do not match the module, so the install fails before it creates the
  // bundles folder or the record.
  auto installed = install_engine_bundle(*p.h.host, manifest);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().sentence(), "The downloaded desktop engine does not match its manifest.");
  EXPECT_FALSE(fs::exists(p.bundles()));
  EXPECT_FALSE(fs::exists(p.record()));
}

TEST(EngineBundleInstallTest, TheInstallNeverDeletesOrWritesOutsideTheBundlesFolder) {
  PlatformHost p;
  const fs::path outside = p.folder.dir() / "outside";
  fs::create_directories(outside);
  fs::create_directories(p.folder.engine_dir());
  p.platform.publish(fixture_module("echo"));
  const Manifest manifest = p.manifest();
  // The download's temporary name is the module's file name with ".mjs" replaced by ".partial".
  const std::string partial = manifest.file.substr(0, manifest.file.size() - 4) + ".partial";
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link in the bundles folder to an outside file",
       [&] {
         fs::create_directories(p.bundles());
         fs::create_symlink(outside / "precious.txt", p.bundles() / "link.mjs");
       }},
      {"the bundles folder itself a link to an outside folder",
       [&] { fs::create_directory_symlink(outside, p.bundles()); }},
      {"a link in place of the download's temporary file",
       [&] {
         fs::create_directories(p.bundles());
         fs::create_symlink(outside / "precious.txt", p.bundles() / partial);
       }},
  };
  for (const auto& c : cases) {
    // Each case starts from no bundles folder and a fresh outside file.
    fs::remove_all(p.bundles());
    testing::write_text(outside / "precious.txt", "keep me");
    c.plant();
    auto installed = install_engine_bundle(*p.h.host, manifest);
    // Each planted link is handled without failing the install, and the module is still installed.
    ASSERT_TRUE(installed.ok()) << c.what << ": " << installed.error().sentence();
    EXPECT_EQ(testing::read_text(*installed), fixture_module("echo")) << c.what;
    // The outside file still exists with its contents, so no link was followed for a delete or a
    // write.
    ASSERT_TRUE(fs::exists(outside / "precious.txt")) << c.what;
    EXPECT_EQ(testing::read_text(outside / "precious.txt"), "keep me") << c.what;
  }
}

TEST(EngineBundleInstallTest, AWebUrlWithATrailingSlashGivesOneSlashBeforeTheEngineFolder) {
  // The web URL ends in "//", yet both request paths below have exactly one slash before the
  // engine folder.
  PlatformHost p(short_fetches(), "//");
  p.platform.publish(fixture_module("echo"));
  const Manifest manifest = p.manifest();
  ASSERT_TRUE(install_engine_bundle(*p.h.host, manifest).ok());
  EXPECT_EQ(p.platform.requested_paths(),
            (std::vector<std::string>{"/desktop-engine/manifest.json", "/desktop-engine/" + manifest.file}));
}

TEST(EngineBundleInstallTest, AManifestThatIsNotOfTheRightShapeIsNeverJoinedToAPath) {
  ClientFolder folder;
  RunningHost h(folder, short_fetches());
  Manifest escaping = manifest_of("x");
  // A file name that climbs out of the folder fails the shape check before any path is built, so
  // the engine folder is never created.
  escaping.file = "../../escape.mjs";
  auto installed = install_engine_bundle(*h.host, escaping);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().sentence(), "The web app's desktop engine manifest is not one this app runs.");
  EXPECT_FALSE(fs::exists(folder.engine_dir()));
}

TEST(EngineBundleInstallTest, AFileMatchesOnlyItsOwnLowerCaseDigest) {
  ClientFolder folder;
  const fs::path file = folder.dir() / "module.mjs";
  testing::write_text(file, "abc");
  const std::string digest = sha256_hex("abc");
  std::string upper = digest;
  for (auto& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  fs::create_directories(folder.dir() / "folder.mjs");
  struct Case {
    fs::path path;
    std::string digest;
    bool want;
  };
  const Case cases[] = {
      {file, digest, true},
      {file, upper, false},
      {file, digest.substr(0, 63), false},
      {file, sha256_hex("abd"), false},
      {file, sha256_hex("ab"), false},
      {folder.dir() / "missing.mjs", digest, false},
      {folder.dir() / "folder.mjs", sha256_hex(""), false},
  };
  // The third argument is 3, the length of "abc". Only the exact lowercase 64-digit digest of the
  // file's contents matches; a missing file and a folder never do.
  for (const auto& c : cases)
    EXPECT_EQ(bundle_file_matches(c.path, c.digest, 3), c.want) << c.path << " " << c.digest;
}

// A FIFO or a link to a device in place of the module is no module, and is never waited on or read.
TEST(EngineBundleInstallTest, AFifoOrDeviceInPlaceOfTheModuleIsNoMatchAndIsNotWaitedOn) {
  ClientFolder folder;
  const fs::path fifo = folder.dir() / "fifo.mjs";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/null", folder.dir() / "null.mjs");
  // Runs in another thread so that a check blocked on the FIFO shows up as a timeout instead of
  // hanging the test.
  auto matched = std::async(std::launch::async, [&] {
    return bundle_file_matches(fifo, sha256_hex(""), 0) ||
           bundle_file_matches(folder.dir() / "null.mjs", sha256_hex(""), 0);
  });
  if (matched.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the module check waited on a FIFO";
    // Opening the write end without blocking releases a reader stuck opening the FIFO, so get()
    // below can return.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_FALSE(matched.get());
}

// A file far longer than its manifest says in place of the module, or of the record, is never read
// whole: a planted sparse file costs the disk nothing and would cost the client its size in memory.
constexpr std::uintmax_t kPlantedFileBytes = std::uintmax_t{1} << 30;

void plant_sparse_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // An empty file extended by resize_file is sparse: 1 GiB long while using almost no disk.
  testing::write_text(path, "");
  fs::resize_file(path, kPlantedFileBytes);
}

TEST(EngineBundleInstallTest, AHugeFileInPlaceOfTheModuleIsDownloadedAgainUnread) {
  PlatformHost p;
  const std::string module = fixture_module("echo");
  p.platform.publish(module);
  const Manifest manifest = p.manifest();
  plant_sparse_file(p.bundles() / manifest.file);
  p.platform.clear_requests();
  testing::reset_peak_rss();
  const std::uint64_t before = testing::current_rss();
  // The oversized file must fail the check without being read whole, then be replaced by a fresh
  // download.
  auto installed = install_engine_bundle(*p.h.host, manifest);
  const std::uint64_t grown = testing::peak_rss() - before;
  ASSERT_TRUE(installed.ok()) << installed.error().sentence();
  EXPECT_EQ(testing::read_text(*installed), module);
  // The single module request shows the planted file was downloaded again, not kept.
  EXPECT_EQ(p.platform.requested_paths(), std::vector<std::string>{"/desktop-engine/" + manifest.file});
  EXPECT_LT(grown, 256 * testing::kMiB + testing::kFreedButHeld)
      << "the client grew by " << grown / testing::kMiB << " MiB";
}

TEST(EngineBundleInstallTest, AHugeRecordIsNoInstalledBundleAndIsNotReadWhole) {
  // The web application does not answer, so the start falls back to the record in the folder.
  test::TestHttpServer failing(
      [](const test::RawRequest&) { return http_answer("HTTP/1.1 500 Internal Server Error", "down"); });
  ClientFolder folder;
  // A 1 GiB record where the start looks for the installed bundle when the manifest fetch fails.
  plant_sparse_file(folder.engine_dir() / "bundle.json");
  testing::PrintedLines printed;
  EngineHostOptions options = testing::quick_engine_options();
  testing::reset_peak_rss();
  const std::uint64_t before = testing::current_rss();
  RunningHost h(folder, printed.attach(options), "http://127.0.0.1:" + std::to_string(failing.port()));
  h.start();
  ASSERT_TRUE(printed.wait_count(1)) << "the engine start neither failed nor printed";
  const std::uint64_t grown = testing::peak_rss() - before;
  // The start fails instead of treating the huge record as an installed bundle, and memory growth
  // shows it was not read whole.
  EXPECT_TRUE(printed.lines()[0].starts_with("ZVK Quorvel desktop engine did not start: "))
      << printed.lines()[0];
  EXPECT_LT(grown, 256 * testing::kMiB + testing::kFreedButHeld)
      << "the client grew by " << grown / testing::kMiB << " MiB";
}

TEST(EngineBundleInstallTest, TheSamplePlatformSignsWithTheKeyMadeForIt) {
  // The sample's public key, as the secret half in the fixtures gives it.
  constexpr std::string_view kSampleKey = "657de3381701ca38572be1c76da1154b1a2f714203afb1494b2ef1bbf1899624";
  SamplePlatform platform(1);
  ClientFolder folder;
  EngineHostOptions options = short_fetches();
  options.force_signature_check = true;
  // The sample platform's key is given through the options, and the signature check is forced on.
  options.trust_key = std::string(kSampleKey);
  RunningHost h(folder, options, platform.base());
  auto fetched = fetch_engine_manifest(*h.host);
  // The forced signature check passes with the key from the options.
  ASSERT_TRUE(fetched.ok()) << fetched.error().sentence();
  ASSERT_TRUE(fetched->has_value());
  // The built-in trust key differs from the sample key, so the success above came from the key in
  // the options.
  EXPECT_NE(std::string_view(engine_trust_key()), kSampleKey);
}

}  // namespace
}  // namespace zvk

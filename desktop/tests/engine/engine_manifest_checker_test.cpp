/*
 * Drives a real engine host against a sample web platform and checks the manifest checker end to
 * end: download, digest and signature checks, install, swaps, and the sentences it prints on
 * failure. CheckedHost bundles the event sink, platform, client folder, printed-line capture and
 * running host for one test. Most tests first start the host and wait for engine start 0. They
 * then change what the platform serves or how it answers, and run a pass. check_engine_manifest
 * runs a pass in the calling thread. request_engine_manifest_check only asks the checker for one,
 * so those tests wait on events or printed lines.
 */
#include "engine/bundle/engine_manifest_checker.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "bundle_test_support.h"
#include "engine/bundle/engine_bundle_install.h"
#include "engine/host/engine_supervisor.h"
#include "engine_host_test_access.h"
#include "sample_platform.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;
using testing::ClientFolder;
using testing::EventSink;
using testing::fixture_module;
using testing::manifest_json;
using testing::manifest_of;
using testing::PrintedLines;
using testing::RunningHost;
using testing::SamplePlatform;
using testing::SigningKey;
namespace fs = std::filesystem;

// Every printed sentence starts with one of these two prefixes. The first is for a failed engine
// start and the second for a failed check pass, so the tests can tell which path printed a line.
const std::string kDidNotStart = "ZVK Quorvel desktop engine did not start: ";
const std::string kCouldNotCheck = "ZVK Quorvel could not check the web app's desktop engine: ";

// The 2 second fetch timeout keeps passes against a stopped or stalling platform short enough for
// the waits below.
EngineHostOptions quick_options() {
  EngineHostOptions options = testing::quick_engine_options();
  options.fetch_timeout = 2s;
  return options;
}

// The error_code overload makes a missing folder give an empty set instead of throwing.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    out.insert(entry.path().filename().string());
  return out;
}

std::vector<std::string> lines_of(const EventSink& sink, const nlohmann::json& pid) {
  return testing::engine_lines_read(sink.events(), pid);
}

std::string port_of(const SamplePlatform& platform) {
  const std::string base = platform.base();
  return base.substr(base.rfind(':') + 1);
}

// The engine host on the sample platform, with the event sink of the engine fixture and the lines it
// prints.
struct CheckedHost {
  // Members are built in declaration order, so h, declared last, sees a ready sink, platform,
  // folder and printed capture. printed.attach(options) routes the host's printed lines into the
  // capture.
  explicit CheckedHost(EngineHostOptions options = quick_options())
      : h(folder, printed.attach(options), platform.base()) {}
  fs::path bundles() const { return folder.engine_dir() / "bundles"; }
  fs::path record() const { return folder.engine_dir() / "bundle.json"; }
  // Gives "" when the host reports no running bundle and "(unavailable)" when the query itself
  // fails, so the two cases compare differently.
  std::string running_file() {
    auto file = running_bundle_file(*h.host);
    return file.ok() ? file->value_or("") : "(unavailable)";
  }
  // Waits for the `n`-th engine start (from 0).
  nlohmann::json start(std::size_t n, std::chrono::milliseconds bound = 15s) {
    // On timeout this records a non-fatal failure with the printed lines and returns null, so
    // callers must ASSERT on is_null before indexing the event.
    auto start = sink.wait_event("start", n, bound);
    if (!start) {
      ADD_FAILURE() << "engine start " << n
                    << " not seen; printed: " << ::testing::PrintToString(printed.lines());
      return nullptr;
    }
    return *start;
  }

  EventSink sink;
  SamplePlatform platform;
  ClientFolder folder;
  PrintedLines printed;
  RunningHost h;
};

TEST(EngineManifestCheckerTest, TheWebAppsEngineIsDownloadedVerifiedInstalledAndRun) {
  CheckedHost c;
  const std::string module = fixture_module("echo");
  const Manifest manifest = manifest_of(module);
  const auto published = c.platform.publish(module);
  c.h.start();
  auto start = c.start(0);
  ASSERT_FALSE(start.is_null());

  const fs::path engine_dir = fs::absolute(c.folder.engine_dir());
  EXPECT_EQ(start["argv"], nlohmann::json::array({(engine_dir / "bundles" / manifest.file).string()}));
  EXPECT_EQ(start["cwd"], (engine_dir / "state").string());
  EXPECT_EQ(start["state"], (engine_dir / "state").string());
  EXPECT_EQ(start["api"], c.h.api);
  EXPECT_EQ(listing(c.bundles()), (std::set<std::string>{manifest.file}));
  // Compared as exact text, so the member order manifestVersion, file, sha256, bytes, signature
  // and the compact form are part of what is checked.
  EXPECT_EQ(testing::read_text(c.record()), R"({"manifestVersion":1,"file":")" + manifest.file +
                                                R"(","sha256":")" + manifest.sha256 + R"(","bytes":)" +
                                                std::to_string(module.size()) + R"(,"signature":")" +
                                                published["signature"].get<std::string>() + R"("})");
  // Exactly two requests in this order: the manifest, then the module named by its file field.
  EXPECT_EQ(c.platform.requested_paths(),
            (std::vector<std::string>{"/desktop-engine/manifest.json", "/desktop-engine/" + manifest.file}));
  EXPECT_EQ(c.running_file(), manifest.file);
  EXPECT_TRUE(c.printed.lines().empty());

  // A pass while the engine runs its current bundle: the manifest only, and no restart.
  c.platform.clear_requests();
  // The engine already runs manifest.file, so this pass fetches only the manifest and finds the
  // names equal.
  check_engine_manifest(*c.h.host);
  EXPECT_EQ(c.platform.requested_paths(), std::vector<std::string>{"/desktop-engine/manifest.json"});
  // A start event numbered 1 would mean a restart; half a second without one counts as none.
  EXPECT_FALSE(c.sink.wait_event("start", 1, 500ms));
  EXPECT_TRUE(lines_of(c.sink, start["pid"]).empty());
}

TEST(EngineManifestCheckerTest, ABundleInstalledBeforeCostsOnlyTheManifestRequest) {
  CheckedHost c;
  // The installed bundle is the same module the platform publishes, so the manifest names match
  // and nothing is downloaded.
  const std::string file = c.folder.install_bundle("echo");
  c.platform.publish(fixture_module("echo"));
  c.h.start();
  ASSERT_FALSE(c.start(0).is_null());
  EXPECT_EQ(c.running_file(), file);
  EXPECT_EQ(c.platform.requested_paths(), std::vector<std::string>{"/desktop-engine/manifest.json"});
}

TEST(EngineManifestCheckerTest, ANewModuleIsInstalledAndSwappedInAtTheNextCheck) {
  CheckedHost c;
  const Manifest first_manifest = manifest_of(fixture_module("echo"));
  c.platform.publish(fixture_module("echo"));
  c.h.start();
  auto first = c.start(0);
  ASSERT_FALSE(first.is_null());

  const std::string second_module = fixture_module("second");
  const Manifest second_manifest = manifest_of(second_module);
  c.platform.publish(second_module);
  request_engine_manifest_check(*c.h.host);  // as a finished page load does
  auto second = c.start(1);
  ASSERT_FALSE(second.is_null());
  EXPECT_EQ(second["argv"][0], fs::absolute(c.bundles() / second_manifest.file).string());
  // The old engine receives exactly one shutdown line on its input before it exits and the new
  // module starts.
  EXPECT_EQ(lines_of(c.sink, first["pid"]), std::vector<std::string>{R"({"type":"shutdown"})"});
  EXPECT_TRUE(testing::wait_pid_gone(first["pid"].get<pid_t>(), testing::kHangBound));
  // After the swap only the new file is left in the bundles folder.
  EXPECT_EQ(listing(c.bundles()), (std::set<std::string>{second_manifest.file}))
      << "the old module is deleted";
  EXPECT_NE(testing::read_text(c.record()).find(second_manifest.file), std::string::npos);
  EXPECT_EQ(c.running_file(), second_manifest.file);
  EXPECT_TRUE(c.printed.lines().empty()) << "a swap is no unexpected exit";
  EXPECT_NE(first_manifest.file, second_manifest.file);

  // The next pass finds the names equal and sends no restart.
  c.platform.clear_requests();
  check_engine_manifest(*c.h.host);
  EXPECT_EQ(c.platform.requested_paths(), std::vector<std::string>{"/desktop-engine/manifest.json"});
  EXPECT_FALSE(c.sink.wait_event("start", 2, 500ms));
}

TEST(EngineManifestCheckerTest, AWebAppThatShipsNoEngineAnyMoreStopsItAndForgetsTheRecord) {
  CheckedHost c;
  const Manifest manifest = manifest_of(fixture_module("echo"));
  c.platform.publish(fixture_module("echo"));
  c.h.start();
  auto first = c.start(0);
  ASSERT_FALSE(first.is_null());

  // The platform now answers that no engine is shipped. The running engine is shut down and
  // bundle.json removed, but the bundle files are kept.
  c.platform.publish_none();
  request_engine_manifest_check(*c.h.host);
  ASSERT_TRUE(c.printed.wait_count(1));
  EXPECT_EQ(c.printed.lines()[0],
            kDidNotStart + "The web app ships no desktop engine; its window hosts the bots.\n");
  EXPECT_EQ(lines_of(c.sink, first["pid"]), std::vector<std::string>{R"({"type":"shutdown"})"});
  EXPECT_FALSE(fs::exists(c.record()));
  EXPECT_EQ(listing(c.bundles()), (std::set<std::string>{manifest.file})) << "the bundles stay";
  EXPECT_EQ(c.running_file(), "");
  // Each later pass fails the same way; the installed module is never tried.
  ASSERT_TRUE(c.printed.wait_count(2));
  EXPECT_EQ(c.printed.lines()[1], c.printed.lines()[0]);
  EXPECT_FALSE(c.sink.wait_event("start", 1, 300ms));
}

TEST(EngineManifestCheckerTest, AnUnreachableWebAppKeepsTheInstalledEngineRunning) {
  CheckedHost c;
  c.platform.publish(fixture_module("echo"));
  c.h.start();
  auto first = c.start(0);
  ASSERT_FALSE(first.is_null());
  const std::string port = port_of(c.platform);
  // With the platform gone every fetch is refused, and the running engine must keep going.
  c.platform.stop();

  check_engine_manifest(*c.h.host);
  const std::string refused = "HTTP request to http://127.0.0.1:" + port + " failed: connection refused";
  EXPECT_EQ(c.printed.lines(), std::vector<std::string>{kCouldNotCheck + refused + "\n"});
  EXPECT_TRUE(lines_of(c.sink, first["pid"]).empty()) << "no restart";
  EXPECT_TRUE(testing::pid_alive(first["pid"].get<pid_t>()));

  // A new start falls back to the installed bundle without a word.
  send_engine_control(*c.h.host, EngineControl::restart());
  ASSERT_FALSE(c.start(1).is_null());
  EXPECT_EQ(c.printed.lines().size(), 1u);

  // Without a usable installed bundle, the fetch's failure is the cause.
  fs::remove(c.record());
  send_engine_control(*c.h.host, EngineControl::restart());
  ASSERT_TRUE(c.printed.wait_count(2));
  EXPECT_EQ(c.printed.lines()[1], kDidNotStart + "No desktop engine is available yet: " + refused + "\n");
}

TEST(EngineManifestCheckerTest, ADownloadThatDoesNotMatchKeepsTheOldEngineAndItsRecord) {
  CheckedHost c;
  c.platform.publish(fixture_module("echo"));
  c.h.start();
  auto first = c.start(0);
  ASSERT_FALSE(first.is_null());
  const std::string record = testing::read_text(c.record());

  c.platform.publish(fixture_module("second"));
  // The platform now serves a download that fails the check against its manifest, as the expected
  // sentence shows. The old record must stay byte for byte.
  c.platform.mode("serve", "digest");
  // The tap records every control sent to the engine; an empty list before its marker shows no
  // restart was sent.
  testing::ControlTap tap(*c.h.host);
  check_engine_manifest(*c.h.host);
  EXPECT_EQ(c.printed.lines(),
            std::vector<std::string>{kCouldNotCheck +
                                     "The downloaded desktop engine does not match its manifest.\n"});
  EXPECT_EQ(testing::read_text(c.record()), record);
  EXPECT_EQ(tap.sent_before_marker(), std::vector<EngineControl>{}) << "no restart";
  EXPECT_EQ(c.sink.of_kind("start").size(), 1u);
  EXPECT_TRUE(lines_of(c.sink, first["pid"]).empty());
}

TEST(EngineManifestCheckerTest, WithSignaturesForcedOnlyTheTrustedKeysManifestsRun) {
  SigningKey trusted;
  SigningKey other;
  EngineHostOptions options = quick_options();
  // Signatures are required and only the trusted key's public hex is accepted.
  options.force_signature_check = true;
  options.trust_key = trusted.public_hex();
  CheckedHost c(options);
  const std::string module = fixture_module("echo");
  // Signed by a key other than the trusted one, so no engine starts and the start failure names
  // the signature.
  c.platform.publish(module, manifest_json(other.signed_manifest(manifest_of(module))));
  c.h.start();
  ASSERT_TRUE(c.printed.wait_count(1));
  EXPECT_EQ(c.printed.lines()[0],
            kDidNotStart +
                "No desktop engine is available yet: The web app's desktop engine is not "
                "signed by a key this app trusts.\n");

  const Manifest good = trusted.signed_manifest(manifest_of(module));
  // Once a manifest signed by the trusted key is served, a later attempt starts the engine with no
  // further request from the test. Its signature is stored as the record's last member.
  c.platform.publish(module, manifest_json(good));
  auto first = c.start(0);
  ASSERT_FALSE(first.is_null());
  EXPECT_TRUE(testing::read_text(c.record()).ends_with(R"(,"signature":")" + *good.signature + R"("})"));

  const std::size_t printed_before = c.printed.lines().size();
  const std::string second = fixture_module("second");
  // A new module signed by the other key is refused by the pass, and the running engine is left
  // alone.
  c.platform.publish(second, manifest_json(other.signed_manifest(manifest_of(second))));
  check_engine_manifest(*c.h.host);
  ASSERT_EQ(c.printed.lines().size(), printed_before + 1);
  EXPECT_EQ(c.printed.lines().back(),
            kCouldNotCheck + "The web app's desktop engine is not signed by a key this app trusts.\n");
  EXPECT_TRUE(lines_of(c.sink, first["pid"]).empty()) << "the engine keeps running";

  // The installed record is checked as strictly: without its signature it is not run.
  const std::string port = port_of(c.platform);
  c.platform.stop();
  std::string record = testing::read_text(c.record());
  // Cuts the record from its signature member to the end and closes the object, leaving a
  // well-formed but unsigned record.
  record.replace(record.find(R"(,"signature":")"), std::string::npos, "}");
  testing::write_text(c.record(), record);
  send_engine_control(*c.h.host, EngineControl::restart());
  ASSERT_TRUE(c.printed.wait_count(printed_before + 2));
  EXPECT_EQ(c.printed.lines().back(), kDidNotStart +
                                          "No desktop engine is available yet: HTTP request to "
                                          "http://127.0.0.1:" +
                                          port + " failed: connection refused\n");
  // The next pass fails as well: had one started an engine, the supervisor would be watching it now.
  ASSERT_TRUE(c.printed.wait_count(printed_before + 3));
  EXPECT_EQ(c.sink.of_kind("start").size(), 1u);
}

TEST(EngineManifestCheckerTest, WithoutAnEngineAPassAsksTheNetworkNothing) {
  CheckedHost c;
  c.platform.publish(fixture_module("echo"));
  // No engine was started, so the pass makes no request and prints nothing.
  check_engine_manifest(*c.h.host);
  EXPECT_TRUE(c.platform.requests().empty());
  EXPECT_TRUE(c.printed.lines().empty());
}

TEST(EngineManifestCheckerTest, UnavailableLocksEndThePassWithTheirSentence) {
  {
    CheckedHost c;
    // With the process slot poisoned, the pass ends at once with the state sentence.
    EngineHostTestAccess::process_slot(*c.h.host).poison_for_test();
    check_engine_manifest(*c.h.host);
    EXPECT_EQ(c.printed.lines(),
              std::vector<std::string>{kCouldNotCheck + "The desktop engine state is unavailable\n"});
  }
  {
    CheckedHost c;
    c.platform.publish(fixture_module("echo"));
    c.h.start();
    ASSERT_FALSE(c.start(0).is_null());
    c.platform.clear_requests();
    // Poisoning the bundle lock after a good start makes the pass stop before any fetch, as the
    // empty request log shows.
    EngineHostTestAccess::bundle_lock(*c.h.host).poison_for_test();
    check_engine_manifest(*c.h.host);
    EXPECT_EQ(c.printed.lines(),
              std::vector<std::string>{kCouldNotCheck + "The desktop engine bundle lock is unavailable\n"});
    EXPECT_TRUE(c.platform.requests().empty());
  }
  {
    ClientFolder folder;
    RunningHost h(folder);
    // With the request flag poisoned, a request cannot set it and the watcher loop exits straight
    // away.
    EngineHostTestAccess::manifest_check(*h.host).poison_for_test();
    request_engine_manifest_check(*h.host);
    EXPECT_FALSE(EngineHostTestAccess::manifest_check(*h.host).value);
    watch_engine_manifest(h.host);  // returns at once
  }
}

TEST(EngineManifestCheckerTest, TheCheckerRunsAtItsIntervalWithoutAnyRequest) {
  EngineHostOptions options = quick_options();
  options.fetch_timeout = 1500ms;
  // A 300 ms interval with a 1.5 s fetch timeout gives several timed passes within the test's
  // waits.
  options.manifest_check_interval = 300ms;
  CheckedHost c(options);
  c.platform.publish(fixture_module("echo"));
  c.h.start();
  ASSERT_FALSE(c.start(0).is_null());
  // Every pass now fails and says so: each line is one pass.
  c.platform.mode("500");
  ASSERT_TRUE(c.printed.wait_count(2)) << "passes come without any request";
  const std::string failed = kCouldNotCheck + "HTTP request to http://127.0.0.1:" + port_of(c.platform) +
                             " failed: the server answered 500 Internal Server Error\n";
  EXPECT_EQ(c.printed.lines()[0], failed);
}

TEST(EngineManifestCheckerTest, RequestsDuringAPassCauseExactlyOneFurtherPass) {
  EngineHostOptions options = quick_options();
  options.fetch_timeout = 1500ms;
  // A 60 second interval keeps timed passes out of the count; only requests start passes here.
  options.manifest_check_interval = 60s;
  CheckedHost c(options);
  c.platform.publish(fixture_module("echo"));
  c.h.start();
  ASSERT_FALSE(c.start(0).is_null());
  // Stall keeps the manifest request open until the 1.5 s fetch timeout, holding the first pass in
  // progress.
  c.platform.mode("stall");
  c.platform.clear_requests();
  request_engine_manifest_check(*c.h.host);
  // The pass is under way once its request reached the platform.
  // The platform runs in a process of its own and tells of no request: its log is read until then.
  const auto deadline = std::chrono::steady_clock::now() + testing::kHangBound;
  // Polls every 20 ms up to kHangBound because the platform gives no signal when a request
  // arrives.
  while (c.platform.requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(c.platform.requests().size(), 1u);
  // Three requests while one pass is in progress are merged into a single pending pass.
  for (int i = 0; i < 3; ++i)
    request_engine_manifest_check(*c.h.host);
  ASSERT_TRUE(c.printed.wait_count(2));
  // Two lines and two requests: the stalled pass timed out, and exactly one further pass followed
  // it.
  EXPECT_EQ(c.platform.requests().size(), 2u);
  // A marker pass that fails in its own words: whatever pass came before it was one of the two.
  c.platform.mode("500");
  request_engine_manifest_check(*c.h.host);
  const std::string marker = kCouldNotCheck + "HTTP request to http://127.0.0.1:" + port_of(c.platform) +
                             " failed: the server answered 500 Internal Server Error\n";
  ASSERT_TRUE(
      c.printed.wait_for([&](const auto& lines) { return !lines.empty() && lines.back() == marker; }));
  EXPECT_EQ(c.printed.lines().size(), 3u) << "three requests during a pass cause one further pass";
}

}  // namespace
}  // namespace zvk

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/test_http_server.h"
#include "client/commands/command_table.h"
#include "drip_server.h"
#include "shell/plugins/updater/installer_folder.h"
#include "shell/plugins/updater/update_package.h"
#include "update_harness.h"
#include "update_signing.h"

namespace zvk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::UpdateHarness;

// What an install answers while another runs, and what the page gets when the process end is
// replaced.
constexpr const char* kRunning =
    R"({"available":true,"checked":true,"installing":true,"message":"Update available."})";
// Package bytes that package_kind reads as an MSI, as KindsByTheirFirstBytes shows, followed by a
// short text.
const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi body";

// What the fake crash recovery and engine host were asked to do, in order.
struct Recorder {
  // Guards events, because the hooks run on the update work's threads while the test reads them.
  std::mutex mutex;
  std::vector<std::string> events;
  Status hand_off_result;
  // When set, the hand-off throws instead of returning, after recording its event.
  bool hand_off_throws = false;
  Status rearm_result;
  // Runs inside the hand-off, before its outcome, so a test can act while an install is under way.
  std::function<void()> during_hand_off;
  void add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  // Returns a copy taken under the lock, so the caller can compare it freely.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// A handle on a process that has nothing to do: the hooks are fakes, so no supervisor is needed.
CrashSupervisorHandle stand_in_handle(const char* intent, const char* history) {
  // Spawns /bin/true only to get a real process for the handle; the fake hooks never talk to it.
  SpawnOptions options;
  options.argv = {"/bin/true"};
  auto process = spawn(options);
  EXPECT_TRUE(process.ok());
  return CrashSupervisorHandle{std::move(process).value(), intent, history};
}

void put_stand_ins(std::shared_ptr<Recorder> r, UpdateClient& hooks) {
  // Records the intent path of the handle it gets, runs during_hand_off, then throws or returns
  // the set result.
  hooks.recovery.hand_off = [r](CrashSupervisorHandle& handle) -> Status {
    r->add("hand-off " + handle.intent_path.string());
    if (r->during_hand_off) r->during_hand_off();
    if (r->hand_off_throws) throw std::runtime_error("the supervisor's pipe broke");
    return r->hand_off_result;
  };
  // Called when a failed hand-off puts the old supervisor back; records its intent path and
  // succeeds.
  hooks.recovery.write_armed_intent = [r](CrashSupervisorHandle& handle) {
    r->add("armed " + handle.intent_path.string());
    return Status();
  };
  // On success stores a handle whose intent is new-intent, which the tests read as proof of
  // re-arming; on failure returns the error and leaves the slot as it is.
  hooks.recovery.rearm = [r](const shell::App&, CrashSupervisorSlot& slot) -> Status {
    r->add("rearm");
    if (!r->rearm_result) return r->rearm_result;
    *slot.lock().guard = stand_in_handle("new-intent", "new-history");
    return {};
  };
  // The engine hooks only record, so no engine is stopped or started.
  hooks.stop_engine = [r](const shell::App&) { r->add("engine stopped"); };
  hooks.start_engine = [r](const shell::App&) { r->add("engine started"); };
}

// A local update server: the release document names /package, served with the given status and bytes.
// Each connection is answered on a thread of its own, so a dripping answer holds up no other.
class UpdateFeed {
 public:
  // The handler runs under mutex_ for each request, reading whatever the test last set.
  UpdateFeed(std::string version = "2026.10.13")
      : version_(std::move(version)),
        server_(testing::cert_dir(), [this](const test::TlsRequest& request) -> test::DripAnswer {
          std::unique_lock lock(mutex_);
          // Requests under /api/desktop-updates/ get the release document; every other target
          // counts as a package download.
          if (request.target().starts_with("/api/desktop-updates/")) {
            if (drip_release_) return test::dripping_answer(4096, "application/json");
            // The release names only the windows-x86_64-nsis entry, with the package address
            // defaulting to this server's /package.
            return {test::http_response(200, "OK",
                                        R"({"version":")" + version_ +
                                            R"(","platforms":{"windows-x86_64-nsis":{"url":")" +
                                            package_url_.value_or(server_.origin() + "/package") +
                                            R"(","signature":")" + signature_ + R"("}}})")};
          }
          // Counted before any stall, drip or redirect, so every package request counts.
          ++downloads_;
          if (stall_package_) {
            // Sends nothing until the test lets go.
            released_.wait_for(lock, std::chrono::seconds(60), [this] { return stall_released_; });
            return {std::string()};
          }
          // Drips a body of the package's length.
          if (drip_package_) return test::dripping_answer(package_.size(), "application/octet-stream");
          if (redirect_) {
            return {"HTTP/1.1 302 Found\r\nLocation: " + *redirect_ +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
          }
          // Any status but 200 answers with the body "no".
          if (package_status_ != 200) return {test::http_response(package_status_, "Whatever", "no")};
          return {test::http_response(200, "OK", package_, "application/octet-stream")};
        }) {}
  // Releases any stall, so a waiting handler returns before the server is taken down.
  ~UpdateFeed() { release_stall(); }

  // The release document and package served from now on; the signature goes into the release
  // document.
  void serve(std::string package, std::string signature, int status = 200) {
    std::lock_guard lock(mutex_);
    package_ = std::move(package);
    signature_ = std::move(signature);
    package_status_ = status;
  }
  void set_version(std::string version) {
    std::lock_guard lock(mutex_);
    version_ = std::move(version);
  }
  void stall_package() {
    std::lock_guard lock(mutex_);
    stall_package_ = true;
  }
  // The flag is set under the lock and the notice sent after it, so a waiting handler sees the
  // flag when it wakes.
  void release_stall() {
    {
      std::lock_guard lock(mutex_);
      stall_released_ = true;
    }
    released_.notify_all();
  }
  // The release document from now on, and the package, one byte every 500 ms.
  void drip_release(bool on = true) {
    std::lock_guard lock(mutex_);
    drip_release_ = on;
  }
  void drip_package(bool on = true) {
    std::lock_guard lock(mutex_);
    drip_package_ = on;
  }
  // The package's own address answers with a redirect there.
  void redirect_package(std::optional<std::string> to) {
    std::lock_guard lock(mutex_);
    redirect_ = std::move(to);
  }
  // The release document names this address instead of its own /package.
  void name_package_url(std::string url) {
    std::lock_guard lock(mutex_);
    package_url_ = std::move(url);
  }
  bool await_dripping(int n) { return server_.await_dripping(n); }
  // Package requests so far, read under the lock.
  int downloads() {
    std::lock_guard lock(mutex_);
    return downloads_;
  }
  std::string origin() const { return server_.origin(); }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::string version_;
  std::string package_;
  std::string signature_;
  int package_status_ = 200;
  int downloads_ = 0;
  bool stall_package_ = false;
  bool stall_released_ = false;
  bool drip_release_ = false;
  bool drip_package_ = false;
  std::optional<std::string> redirect_;
  std::optional<std::string> package_url_;
  // Declared last, so every field its handler reads is built before it serves and is destroyed
  // after it.
  test::DripServer server_;
};

// As check_answer in the check tests: off the main thread, a status or "error: " and the sentence.
std::string install_answer(UpdateHarness& harness) {
  auto status = testing::off_main([&] { return run_engine_update_install(harness.app(), harness.client()); });
  return status ? encode_update_status(*status) : "error: " + status.error().sentence();
}

struct InstallFixture {
  explicit InstallFixture(const std::function<void(UpdateClient&)>& adjust = {},
                          testing::HarnessOptions options = {})
      : harness(std::move(options)) {
    env.set("ZVK_DESKTOP_WEB_URL", feed.origin());
    // Copies the shared_ptr, so the hooks keep the recorder alive on whatever thread they run.
    harness.set_stand_ins([recorder = recorder, adjust](UpdateClient& hooks) {
      put_stand_ins(recorder, hooks);
      if (adjust) adjust(hooks);
    });
    *harness.state().crash_supervisor_slot.lock().guard = stand_in_handle("old-intent", "old-history");
  }
  // A check that finds the feed's release; the package it names is `package`, signed by `key`.
  void find(const std::string& package, const std::string& signature, int status = 200) {
    // The check stores the feed's release as pending; the ASSERTs end only this helper, not the
    // calling test.
    feed.serve(package, signature, status);
    auto checked =
        testing::off_main([&] { return run_engine_update_check(harness.app(), harness.client()); });
    ASSERT_TRUE(checked.ok()) << checked.error().sentence();
    ASSERT_TRUE(checked->available);
  }
  // Intent path of the handle in the slot, or "empty".
  std::string slot() {
    auto locked = harness.state().crash_supervisor_slot.lock();
    return locked.guard->has_value() ? (*locked.guard)->intent_path.string() : "empty";
  }

  // Built in this order, env, feed, recorder, harness, and destroyed in the reverse, so the
  // harness ends before the feed it talks to.
  ScopedEnv env;
  UpdateFeed feed;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  UpdateHarness harness;
};

TEST(UpdateInstall, NothingToDoAnswersAtOnce) {
  InstallFixture f;
  // While installing is set, the install answers kRunning and changes nothing.
  f.harness.set_installing(true);
  f.harness.set_pending(testing::earlier_update("seed"));
  EXPECT_EQ(install_answer(f.harness), kRunning);
  EXPECT_EQ(f.harness.pending_version(), "seed");
  EXPECT_TRUE(f.harness.installing());

  f.harness.set_installing(false);
  *f.harness.state().pending_update.lock().guard = std::nullopt;
  EXPECT_EQ(install_answer(f.harness), "error: No desktop update is ready to install.");
  EXPECT_FALSE(f.harness.installing());
  EXPECT_TRUE(f.recorder->seen().empty());
  EXPECT_EQ(f.slot(), "old-intent");
}

TEST(UpdateInstall, PoisonedLocksGiveTheirSentences) {
  {
    InstallFixture f;
    // Each block uses a new fixture, so only one lock is poisoned at a time.
    f.harness.state().update_installing.poison_for_test();
    EXPECT_EQ(install_answer(f.harness), "error: Desktop update install state lock is unavailable");
  }
  {
    InstallFixture f;
    f.harness.state().pending_update.poison_for_test();
    // The pending update's lock failing also leaves the installing flag off.
    EXPECT_EQ(install_answer(f.harness), "error: Desktop update state lock is unavailable");
    EXPECT_FALSE(f.harness.installing());
  }
  {
    InstallFixture f;
    f.find(kMsi, test::sign_with_project_code("trusted", kMsi));
    // A poisoned slot stops the install before any hook runs, keeping the pending update.
    f.harness.state().crash_supervisor_slot.poison_for_test();
    EXPECT_EQ(install_answer(f.harness), "error: Desktop crash supervisor state is unavailable");
    EXPECT_EQ(f.harness.pending_version(), "2026.10.13");
    EXPECT_FALSE(f.harness.installing());
    EXPECT_TRUE(f.recorder->seen().empty());
  }
}

TEST(UpdateInstall, AFailedDownloadLeavesTheSupervisorWatching) {
  test::TestDir tmp;
  const std::string package = "#!/bin/sh\nexit 0\n";
  // A signature of the exact script by the trusted key, made with the signing tool.
  const std::string good = test::sign_with_tool("trusted", package, tmp.path());
  std::string flipped = package;
  // Flipping one bit after signing makes the served package differ from what was signed.
  flipped[12] ^= 0x01;
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    int status;
    std::string answer;
  };
  // Only the 404 case has a whole expected sentence; the verification failures are compared by
  // prefix alone.
  const Case cases[] = {
      {"404", package, good, 404,
       "error: Unable to download desktop update: `Download request failed with status: 404 Not Found`"},
      {"a flipped byte", flipped, good, 200, "error: Unable to download desktop update: "},
      {"another key's signature", package, test::sign_with_tool("other", package, tmp.path()), 200,
       "error: Unable to download desktop update: "},
      {"a signature that does not decode", package, "not base64!", 200,
       "error: Unable to download desktop update: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    f.find(c.served, c.signature, c.status);
    const std::string answer = install_answer(f.harness);
    EXPECT_THAT(answer, StartsWith(c.answer));
    if (c.status != 200) {
      EXPECT_EQ(answer, c.answer);
    }
    EXPECT_EQ(f.harness.pending_version(), "2026.10.13");
    EXPECT_FALSE(f.harness.installing());
    EXPECT_TRUE(f.recorder->seen().empty());  // no hand-off, the engine untouched
    EXPECT_EQ(f.slot(), "old-intent");
  }
}

TEST(UpdateInstall, AStalledDownloadFailsWithinTheLimit) {
  InstallFixture f;
  f.find(kMsi, test::sign_with_project_code("trusted", kMsi));
  // Stalled only after find, so the check itself is answered normally.
  f.feed.stall_package();
  const std::string answer = install_answer(f.harness);
  // Released after the answer, so the handler thread can end.
  f.feed.release_stall();
  EXPECT_THAT(answer, StartsWith("error: Unable to download desktop update: HTTP request to "));
  EXPECT_THAT(answer, HasSubstr("timed out"));
  EXPECT_FALSE(f.harness.installing());
  EXPECT_EQ(f.harness.pending_version(), "2026.10.13");
  EXPECT_TRUE(f.recorder->seen().empty());
}

TEST(UpdateInstall, ADrippingPackageFailsAtTheRateFloorAndALaterInstallRuns) {
  testing::HarnessOptions options;
  options.transport = [](shell::UpdaterTransport& transport) {
    // Sets a floor of 1024 bytes per second on average for the package, as the expected error
    // words it.
    transport.package_rate = {1024, std::chrono::milliseconds(300)};
  };
  InstallFixture f({}, options);
  // The 4096 extra bytes make the drip long enough that only the floor can end it in time.
  const std::string package = kMsi + std::string(4096, 'm');
  f.find(package, test::sign_with_project_code("trusted", package));
  f.feed.drip_package();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(install_answer(f.harness), "error: Unable to download desktop update: HTTP request to " +
                                           f.feed.origin() +
                                           " failed: the answer arrived slower than 1024 bytes per second "
                                           "on average");
  // A byte every 500 ms passes the low-speed limit; only the floor ends it, within a few seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Failing at the floor leaves the flag off and the pending update kept.
  EXPECT_FALSE(f.harness.installing());
  EXPECT_EQ(f.harness.pending_version(), "2026.10.13");
  EXPECT_TRUE(f.recorder->seen().empty());  // the supervisor was never touched: it still watches
  EXPECT_EQ(f.slot(), "old-intent");

  // The next install downloads at full speed and goes on to the hand-off.
  f.feed.drip_package(false);
  // The retry reaches the hand-off and the MSI refusal, then re-arms.
  EXPECT_THAT(install_answer(f.harness), HasSubstr("MSI packages cannot be installed"));
  EXPECT_THAT(f.recorder->seen(), ElementsAre("hand-off old-intent", "rearm"));
}

TEST(UpdateInstall, APackageOfAnHttpsReleaseStaysOnHttps) {
  // Plain HTTP server that must never be asked.
  test::TestHttpServer plain([](const test::RawRequest&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nMZ");
  });
  struct Case {
    const char* name;
    // Either the package address redirects to the plain server or the release names the plain
    // address directly.
    bool redirect;  // else the release names the plain address itself
    std::string cause;
  };
  const Case cases[] = {
      {"a redirect to http", true, " failed: a redirect to a URL that is not https was refused"},
      {"an http address", false, " failed: only https URLs are allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    if (c.redirect) {
      f.feed.redirect_package(plain.url("/package"));
    } else {
      f.feed.name_package_url(plain.url("/package"));
    }
    f.find(kMsi, test::sign_with_project_code("trusted", kMsi));
    // The redirect error names the feed's https origin the redirect came from; the http address
    // error names the plain server itself.
    const std::string from =
        c.redirect ? f.feed.origin() : "http://127.0.0.1:" + std::to_string(plain.port());
    EXPECT_EQ(install_answer(f.harness),
              "error: Unable to download desktop update: HTTP request to " + from + c.cause);
    EXPECT_FALSE(f.harness.installing());
    EXPECT_EQ(f.harness.pending_version(), "2026.10.13");
    EXPECT_TRUE(f.recorder->seen().empty());
  }
  // Neither case may have sent a request to the plain server.
  EXPECT_EQ(plain.requests(), 0) << "nothing went out in the clear";
}

// Hands the command table one page call; its answer comes through the returned future.
std::future<std::string> page_call(const shell::App& app, const std::string& command) {
  // Returns the future instead of waiting, so the test can keep several calls outstanding and test
  // each for readiness.
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  shell::CommandCall call{
      command, nlohmann::json(), shell::CallOrigin{"main", "main", "zvk://localhost/index.html"}, app,
      shell::Reply(command, [answer](shell::ReplyOutcome outcome) {
        // Success gives the compact status; a rejection gives its failure dumped as JSON.
        answer->set_value(outcome.ok ? outcome.success_json : "rejected: " + outcome.failure.dump());
      })};
  EXPECT_TRUE(dispatch_desktop_command(call));
  return future;
}

TEST(UpdateInstall, SevenDrippingChecksLeaveRoomForAnInstallAndItsHandOff) {
  // The page's install goes all the way: the real hand-off of a stand-in supervisor, the installer
  // started from a private folder (in this test's folder), the end of the process replaced.
  test::TestDir tmp;
  test::ScopedEnv temp_env("TMPDIR", tmp.path().c_str());
  // The promise takes the exit code of the replaced process end.
  auto ended = std::make_shared<std::promise<int>>();
  // call_once keeps a second end from setting the promise twice, which std::promise refuses with
  // an exception.
  auto ended_once = std::make_shared<std::once_flag>();
  testing::HarnessOptions options;
  options.end_process = [ended, ended_once](int code) {
    std::call_once(*ended_once, [&] { ended->set_value(code); });
  };
  options.transport = [](shell::UpdaterTransport& transport) {
    transport.release_document_time = std::chrono::seconds(50);  // the drips outlast the install
  };
  InstallFixture f({}, options);
  // A real intent path in this test's folder, read back at the end for the hand-off mark.
  const std::filesystem::path intent = tmp / "intent";
  *f.harness.state().crash_supervisor_slot.lock().guard =
      stand_in_handle(intent.c_str(), (tmp / "history").c_str());
  const std::string package = "#!/bin/sh\nexit 0\n";
  // Found before the drip starts, so an update is pending for the install.
  f.find(package, test::sign_with_tool("trusted", package, tmp.path()));

  // From here every release request drips, keeping the seven checks busy.
  f.feed.drip_release();
  std::vector<std::future<std::string>> checks;
  for (int i = 0; i < 7; ++i)
    checks.push_back(page_call(f.harness.app(), "desktop_update_check"));
  // All seven checks must be receiving their drip before the install is called.
  ASSERT_TRUE(f.feed.await_dripping(7)) << "seven checks are waiting on their drip";

  // The install must reply within 30 seconds while every check still waits.
  auto installed = page_call(f.harness.app(), "desktop_update_install");
  ASSERT_EQ(installed.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the install waited behind the dripping checks";
  EXPECT_EQ(installed.get(), kRunning);  // the process end was replaced, so the client restarts
  auto end = ended->get_future();
  // The process end was called before the reply came, with code 0.
  ASSERT_EQ(end.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(end.get(), 0);
  // The intent file holds the hand-off mark.
  EXPECT_THAT(test::slurp(intent), HasSubstr("update_handoff"));
  // Every check must still be pending when the install has finished.
  for (auto& check : checks)
    EXPECT_EQ(check.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the install finished while every check still dripped";
  // The checks end with the client: its exit cancels their transfers (the harness runs the loop to
  // its exit as it goes).
}

TEST(UpdateInstall, SignaturesOfTheToolAndOfOurCodeBothVerify) {
  test::TestDir tmp;
  const std::string package = kMsi + std::string(100000, 'x');
  // Two signatures from the tool, one in its legacy form, and two from the project's signing code,
  // with and without prehashing.
  const std::string signatures[] = {
      test::sign_with_tool("trusted", package, tmp.path()),
      test::sign_with_tool("trusted", package, tmp.path(), /*legacy=*/true),
      test::sign_with_project_code("trusted", package, /*prehashed=*/true),
      test::sign_with_project_code("trusted", package, /*prehashed=*/false),
  };
  for (const std::string& signature : signatures) {
    InstallFixture f;
    // Each signature gets a fresh fixture, so each install starts from a fresh check.
    f.find(package, signature);
    // Verified, so the run goes on to the install, which refuses an MSI package here.
    EXPECT_EQ(install_answer(f.harness),
              "error: Unable to install desktop update: MSI packages cannot be installed on this system");
  }
}

TEST(UpdateInstall, AWindowsPackageIsRefusedAfterTheHandOffAndRecoveryIsArmedAgain) {
  InstallFixture f;
  f.find(kMsi, test::sign_with_project_code("trusted", kMsi));
  EXPECT_EQ(install_answer(f.harness),
            "error: Unable to install desktop update: MSI packages cannot be installed on this system");
  // The hand-off took the old supervisor; the refusal came after it, so recovery was re-armed.
  EXPECT_THAT(f.recorder->seen(), ElementsAre("hand-off old-intent", "rearm"));
  // The slot now holds the re-armed handle.
  EXPECT_EQ(f.slot(), "new-intent");
  EXPECT_EQ(f.harness.pending_version(), "2026.10.13");
  EXPECT_FALSE(f.harness.installing());
  // A retry downloads again, without a new check.
  EXPECT_EQ(f.feed.downloads(), 1);
  EXPECT_THAT(install_answer(f.harness), HasSubstr("MSI packages cannot be installed"));
  // The second install fetched the package again.
  EXPECT_EQ(f.feed.downloads(), 2);
}

// The folders in `dir` named as an installer's private folder.
std::vector<std::string> installer_folders_in(const std::filesystem::path& dir) {
  // Iterator errors go to ec, so a missing folder gives an empty list; the names are sorted so
  // lists compare in a stable order.
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.path().filename().string().starts_with(shell::kInstallerFolderPrefix))
      out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(UpdateInstall, PackageKindsDecideWhatRuns) {
  // Builds a ZIP with python3's zipfile: each entry's bytes go into a file beside the archive path
  // and are stored under the entry's name.
  auto zip_of = [](const std::vector<std::pair<std::string, std::string>>& entries) {
    test::TestDir tmp;
    std::string script = "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      test::spill(tmp / ("e" + std::to_string(i)), entries[i].second);
      script += "    z.write(sys.argv[1] + '.e" + std::to_string(i) + "', '" + entries[i].first + "')\n";
      test::spill(tmp.path().string() + "/p.zip.e" + std::to_string(i), entries[i].second);
    }
    SpawnOptions make;
    make.argv = {"python3", "-c", script, (tmp / "p.zip").string()};
    auto child = spawn(make);
    EXPECT_TRUE(child.ok());
    EXPECT_TRUE(child->wait().ok());
    return test::slurp(tmp / "p.zip");
  };
  struct Case {
    const char* name;
    std::string package;
    std::string cause;
  };
  // Every package is signed correctly, so each case fails at the install step: the kind comes from
  // the first bytes, a ZIP must hold one file, whose kind then counts, and a script whose
  // interpreter does not exist cannot be started.
  const Case cases[] = {
      {"MSI", kMsi, "MSI packages cannot be installed on this system"},
      {"MZ", "MZ\x90\x00 windows", "Windows executables cannot be run on this system"},
      {"unknown", "just text", "the update package is not an installer this system can run"},
      {"ZIP with an MSI", zip_of({{"setup.msi", kMsi}}), "MSI packages cannot be installed on this system"},
      {"ZIP with two files", zip_of({{"a.sh", "#!/bin/sh\n"}, {"b.sh", "#!/bin/sh\n"}}),
       "the update archive holds more than one file"},
      {"an installer that cannot be started", "#!/nonexistent/zvk-interpreter\n",
       "the installer could not be started: "},
  };
  // The certificate outlives the temporary folder the test sets.
  (void)testing::cert_dir();
  test::TestDir tmp;
  // Puts the installer's private folders in this test's folder, where installer_folders_in can
  // look for them.
  test::ScopedEnv temp_env("TMPDIR", tmp.path().c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    f.find(c.package, test::sign_with_project_code("trusted", c.package));
    EXPECT_THAT(install_answer(f.harness), StartsWith("error: Unable to install desktop update: " + c.cause));
    // After each failure the installer's private folder must be gone.
    EXPECT_EQ(installer_folders_in(tmp.path()), std::vector<std::string>{})
        << "the installer's folder stayed";
    EXPECT_EQ(f.harness.pending_version(), "2026.10.13");
    EXPECT_FALSE(f.harness.installing());
    // Only the script case gets as far as stopping the engine, which is started again before
    // recovery is re-armed.
    if (std::string(c.name) == "an installer that cannot be started") {
      // The engine was stopped for the installer and runs again.
      EXPECT_THAT(f.recorder->seen(),
                  ElementsAre("hand-off old-intent", "engine stopped", "engine started", "rearm"));
    }
  }
}

TEST(UpdateInstall, AFailedRearmIsAppended) {
  InstallFixture f;
  f.recorder->rearm_result = Error("the supervisor did not confirm");
  f.find(kMsi, test::sign_with_project_code("trusted", kMsi));
  EXPECT_EQ(
      install_answer(f.harness),
      "error: Unable to install desktop update: MSI packages cannot be installed on this system; desktop "
      "crash recovery could not be rearmed: the supervisor did not confirm");
  // The slot stays empty: the install took the old handle out for the hand-off, and the failed
  // re-arm put none back.
  EXPECT_EQ(f.slot(), "empty");
  EXPECT_EQ(f.harness.pending_version(), "2026.10.13");
}

TEST(UpdateInstall, ACheckDuringAFailingInstallWins) {
  InstallFixture f;
  f.find(kMsi, test::sign_with_project_code("trusted", kMsi));
  // The feed now advertises a newer release than the one found.
  f.feed.set_version("2026.10.14");
  f.recorder->during_hand_off = [&] {
    // A check that was under way stores its own result while the install runs... and sees the guard.
    auto direct = check_for_desktop_update(f.harness.app(), f.harness.client());
    // The direct check succeeds and reports that it found an update.
    EXPECT_TRUE(direct.ok() && *direct);
  };
  EXPECT_THAT(install_answer(f.harness), HasSubstr("MSI packages cannot be installed"));
  // The failing install does not write its own update back over the one the check stored.
  EXPECT_EQ(f.harness.pending_version(), "2026.10.14");
}

TEST(UpdateInstall, AFailedHandOffPutsTheSupervisorBack) {
  {
    InstallFixture f;
    // A returned error ends the install with that sentence alone.
    f.recorder->hand_off_result = Error("Unable to stop the desktop crash supervisor for update: it lives");
    f.find(kMsi, test::sign_with_project_code("trusted", kMsi));
    EXPECT_EQ(install_answer(f.harness),
              "error: Unable to stop the desktop crash supervisor for update: it lives");
    // The returned error is answered by putting the old supervisor back, with no re-arm.
    EXPECT_THAT(f.recorder->seen(), ElementsAre("hand-off old-intent", "armed old-intent"));
    EXPECT_EQ(f.slot(), "old-intent");
    EXPECT_EQ(f.harness.pending_version(), "2026.10.13");
    EXPECT_FALSE(f.harness.installing());
  }
  {
    InstallFixture f;
    f.recorder->hand_off_throws = true;
    f.find(kMsi, test::sign_with_project_code("trusted", kMsi));
    EXPECT_THAT(install_answer(f.harness),
                StartsWith("error: Unable to stop desktop crash recovery for update: "));
    // A throw is answered with a re-arm and a new handle, not with the put-back that a returned
    // error gets.
    EXPECT_THAT(f.recorder->seen(), ElementsAre("hand-off old-intent", "rearm"));
    EXPECT_EQ(f.slot(), "new-intent");
    EXPECT_EQ(f.harness.pending_version(), "2026.10.13");
  }
}

TEST(UpdateInstall, WithoutASupervisorTheHandOffIsSkipped) {
  InstallFixture f;
  *f.harness.state().crash_supervisor_slot.lock().guard = std::nullopt;
  f.find(kMsi, test::sign_with_project_code("trusted", kMsi));
  EXPECT_THAT(install_answer(f.harness), HasSubstr("MSI packages cannot be installed"));
  // Only the re-arm ran, and it filled the slot.
  EXPECT_THAT(f.recorder->seen(), ElementsAre("rearm"));
  EXPECT_EQ(f.slot(), "new-intent");
}

// The installer records its arguments; the fake engine host records its stop into the same file, so the
// order shows. The install ends the process with exit code 0, so it runs in a death test's child.
void install_signed_installer(bool zipped) {
  // The threadsafe style runs the test binary again for the child, which is why the child finds
  // its folder through the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from the start: it finds the parent's folder in the environment, and
  // makes every temporary folder of its own (its harness, the certificate, the installer's private
  // folder) inside it, as TMPDIR. The child ends without running a destructor; the parent removes
  // all of it with its folder.
  const char* inherited = std::getenv("ZVK_UPDATE_TEST_FOLDER");
  std::optional<test::TestDir> parent_dir;
  // Only the parent makes, and later removes, the folder.
  if (inherited == nullptr) parent_dir.emplace();
  const std::filesystem::path folder =
      inherited != nullptr ? std::filesystem::path(inherited) : parent_dir->path();
  const std::filesystem::path record = folder / "record.txt";
  const std::filesystem::path child_temp = folder / "tmp";
  std::filesystem::create_directories(child_temp);
  // Passes the folder to the child.
  test::ScopedEnv folder_env("ZVK_UPDATE_TEST_FOLDER", folder.c_str());
  {
    // Cleared first, so only this run's lines are read.
    std::filesystem::remove(record);
    // The installer script appends its arguments to the record.
    const std::string script = "#!/bin/sh\necho \"installer $*\" >> '" + record.string() + "'\n";
    std::string package = script;
    if (zipped) {
      test::TestDir tmp;
      test::spill(tmp / "in.sh", script);
      SpawnOptions make;
      // The entry's stored name climbs two folders up; the installer is still run under its fixed
      // name, not this one.
      make.argv = {"python3", "-c",
                   "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z: z.write(sys.argv[2], "
                   "'../../x.sh')",
                   (tmp / "p.zip").string(), (tmp / "in.sh").string()};
      auto child = spawn(make);
      ASSERT_TRUE(child.ok());
      ASSERT_TRUE(child->wait().ok());
      package = test::slurp(tmp / "p.zip");
    }
    // The child's temporary folders, the installer's own among them, go inside the shared folder.
    test::ScopedEnv temp_env("TMPDIR", child_temp.c_str());
    // The child passes only if the install ends the process with code 0 and the hand-off printed
    // its mark on stderr; reaching _Exit(3) means the install returned instead.
    EXPECT_EXIT(
        {
          InstallFixture f([&](UpdateClient& hooks) {
            // The spill writes the record's first line; the installer appends after it, so the
            // record shows the engine stopped before the installer ran.
            hooks.stop_engine = [record](const shell::App&) { test::spill(record, "engine stopped\n"); };
            hooks.recovery.hand_off = [](CrashSupervisorHandle&) {
              std::fprintf(stderr, "event=update_handoff\n");
              return Status();
            };
          });
          f.find(package, test::sign_with_tool("trusted", package, f.harness.dir()));
          (void)install_answer(f.harness);
          std::fprintf(stderr, "the install returned\n");
          std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "event=update_handoff");
    // The installer is detached and may still be writing.
    std::string seen;
    // Polls up to 500 times at 20 ms, about ten seconds, for the detached installer's line.
    for (int i = 0; i < 500 && seen.find("installer") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      seen = test::slurp(record);
    }
    // The installer gets its fixed flags and, after /ARGS, the harness's arguments past the
    // program name.
    EXPECT_EQ(seen, "engine stopped\ninstaller /P /R /UPDATE /ARGS --autostart\n") << zipped;
  }
}

TEST(UpdateInstallDeathTest, ASignedScriptInstallerRunsAndTheClientEndsWithZero) {
  install_signed_installer(false);
}

TEST(UpdateInstallDeathTest, TheInstallerOfAZipRunsUnderItsFixedName) {
  install_signed_installer(true);
}

TEST(UpdateInstallDeathTest, TheFolderOfAnInstallKilledBeforeItsInstallerStartedGoesAtTheNextStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // As in install_signed_installer: the child finds the parent's folder in the environment.
  const char* inherited = std::getenv("ZVK_UPDATE_TEST_FOLDER");
  std::optional<test::TestDir> parent_dir;
  if (inherited == nullptr) parent_dir.emplace();
  // The parent's certificate outlives the temporary folder the test sets.
  if (inherited == nullptr) (void)testing::cert_dir();
  const std::filesystem::path folder =
      inherited != nullptr ? std::filesystem::path(inherited) : parent_dir->path();
  const std::filesystem::path temp = folder / "tmp";
  std::filesystem::create_directories(temp);
  test::ScopedEnv folder_env("ZVK_UPDATE_TEST_FOLDER", folder.c_str());
  // The child's folders, the installer's own among them, go inside temp.
  test::ScopedEnv temp_env("TMPDIR", temp.c_str());
  const std::string package = "#!/bin/sh\nexit 0\n";
  // The client is killed while it stops the engine for the installer, which it has written.
  EXPECT_EXIT(
      {
        InstallFixture f([](UpdateClient& hooks) {
          // Killing the process inside stop_engine leaves the written installer's folder behind
          // with nothing holding it.
          hooks.stop_engine = [](const shell::App&) { ::kill(::getpid(), SIGKILL); };
        });
        f.find(package, test::sign_with_tool("trusted", package, f.harness.dir()));
        (void)install_answer(f.harness);
        std::_Exit(3);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  // Exactly one folder is left, and its installer holds the package unchanged.
  const auto left = installer_folders_in(temp);
  ASSERT_EQ(left.size(), 1u) << "the killed install wrote no installer";
  EXPECT_EQ(test::slurp(temp / left[0] / "zvk-quorvel-installer"), package);

  // The next start of the client.
  { UpdateHarness next; }
  EXPECT_EQ(installer_folders_in(temp), std::vector<std::string>{});
}

TEST(UpdatePackage, AStartRemovesOnlyTheInstallerFoldersThatNobodyHolds) {
  test::TestDir tmp;
  test::ScopedEnv temp_env("TMPDIR", tmp.path().c_str());
  namespace fs = std::filesystem;
  // Makes a folder holding the named files, then sets its mode, 0700 unless given.
  const auto folder = [&](const std::string& name, std::initializer_list<std::string> files,
                          unsigned mode = 0700) {
    fs::create_directory(tmp / name);
    for (const auto& file : files)
      test::spill(tmp / name / file, "x");
    ::chmod((tmp / name).c_str(), mode);
  };
  folder("zvk-quorvel-update-Ab12Cd", {"zvk-quorvel-installer"});  // killed before the installer started
  folder("zvk-quorvel-update-000000", {});                         // killed before the installer was written
  // Not ours, or not only what an install writes.
  folder("zvk-quorvel-update-Ab12C", {"zvk-quorvel-installer"});
  folder("zvk-quorvel-update-Ab12C_", {"zvk-quorvel-installer"});
  folder("zvk-quorvel-update-Ab12Cde", {"zvk-quorvel-installer"});
  // A folder with a file besides the installer is kept, as is one holding another file alone.
  folder("zvk-quorvel-update-notes1", {"zvk-quorvel-installer", "notes.txt"});
  folder("zvk-quorvel-update-other1", {"setup.sh"});
  // A folder open to others is kept.
  folder("zvk-quorvel-update-shared", {"zvk-quorvel-installer"}, 0755);
  // A folder named as the installer instead of a file is kept.
  fs::create_directory(tmp / "zvk-quorvel-update-nested");
  fs::create_directory(tmp / "zvk-quorvel-update-nested" / "zvk-quorvel-installer");
  ::chmod((tmp / "zvk-quorvel-update-nested").c_str(), 0700);
  // A plain file with the prefix is kept.
  test::spill(tmp / "zvk-quorvel-update-myfile", "a user's file");
  folder("elsewhere", {"zvk-quorvel-installer"});
  // A symbolic link is kept and not followed; the folder it points at keeps its installer.
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "zvk-quorvel-update-linked");
  // Giving a folder to another user needs root; such a folder is kept.
  if (::geteuid() == 0) {
    folder("zvk-quorvel-update-nobody", {"zvk-quorvel-installer"});
    ASSERT_EQ(::chown((tmp / "zvk-quorvel-update-nobody").c_str(), 65534, 65534), 0);
  }
  // A running install's folder, and a running installer's, which holds the lock it inherited.
  auto installing = shell::write_private_installer("#!/bin/sh\n");
  ASSERT_TRUE(installing.ok()) << installing.error().sentence();
  auto handed = shell::write_private_installer("#!/bin/sh\n");
  ASSERT_TRUE(handed.ok()) << handed.error().sentence();
  SpawnOptions options;
  // read line keeps the shell running until its stdin closes.
  options.argv = {"/bin/sh", "-c", "read line"};
  options.stdin_mode = Stdio::Pipe;
  // The child inherits the folder's descriptor, so the folder stays held after this process lets
  // go of its own.
  options.passed_fds = {handed->folder.get()};
  auto installer = spawn(options);
  ASSERT_TRUE(installer.ok()) << installer.error().sentence();
  handed->folder.reset();

  std::vector<std::string> before = installer_folders_in(tmp.path());
  // Only the two abandoned folders go; every other name is kept.
  EXPECT_EQ(shell::remove_abandoned_installer_folders(tmp.path()), 2u);
  std::vector<std::string> want;
  for (const auto& name : before)
    if (name != "zvk-quorvel-update-Ab12Cd" && name != "zvk-quorvel-update-000000") want.push_back(name);
  EXPECT_EQ(installer_folders_in(tmp.path()), want);
  EXPECT_TRUE(fs::exists(tmp / "elsewhere" / "zvk-quorvel-installer"));

  // Once the installer has ended, and the install has let go, their folders go too.
  installer->stdin_pipe().reset();
  ASSERT_TRUE(installer->wait().ok());
  installing->folder.reset();
  // With both let go, their two folders are removed.
  EXPECT_EQ(shell::remove_abandoned_installer_folders(tmp.path()), 2u);
  EXPECT_FALSE(fs::exists(installing->path.parent_path()));
  EXPECT_FALSE(fs::exists(handed->path.parent_path()));
}

TEST(UpdatePackage, KindsByTheirFirstBytes) {
  using shell::PackageKind;
  // The explicit length keeps all eight bytes.
  EXPECT_EQ(shell::package_kind(std::string("PK\x03\x04rest", 8)), PackageKind::Zip);
  EXPECT_EQ(shell::package_kind(kMsi), PackageKind::Msi);
  EXPECT_EQ(shell::package_kind("MZ"), PackageKind::WindowsExecutable);
  EXPECT_EQ(shell::package_kind("\x7F"
                                "ELF\x02"),
            PackageKind::Elf);
  EXPECT_EQ(shell::package_kind("#!/bin/sh"), PackageKind::Script);
  // An empty text and a single byte are both Unknown.
  EXPECT_EQ(shell::package_kind(""), PackageKind::Unknown);
  EXPECT_EQ(shell::package_kind("P"), PackageKind::Unknown);
}

TEST(UpdatePackage, TheInstallerGetsAPrivateFolderAndAFixedName) {
  auto written = shell::write_private_installer("#!/bin/sh\n");
  ASSERT_TRUE(written.ok()) << written.error().sentence();
  const std::filesystem::path* path = &written->path;
  struct stat folder {
  }, file{};
  ASSERT_EQ(::stat(path->parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(path->c_str(), &file), 0);
  // Both the folder and the installer have mode 0700, so only their owner can use them.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0700u);
  EXPECT_EQ(path->filename(), "zvk-quorvel-installer");
  // Removing the installer removes its folder too.
  shell::remove_private_installer(*written);
  EXPECT_FALSE(std::filesystem::exists(path->parent_path()));
}

}  // namespace
}  // namespace zvk

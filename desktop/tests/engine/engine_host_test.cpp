/*
 * Tests the engine host: which web addresses need signed engines, where the engine folder comes
 * from, when creation fails, how stop and close behave, and how a poisoned lock makes an operation
 * refuse or drop its work. Each test gets its own folder and host from ClientFolder and
 * RunningHost. EngineHostTestAccess reaches the host's locked fields so a test can seed a control
 * sender or poison a lock before calling the host's operations. The last test checks the control
 * channel's three receive outcomes: a message, a timeout and a closed channel.
 */
#include "engine/host/engine_host.h"
#include "engine/engine_host_assembly.h"

#include <gtest/gtest.h>

#include "desktop_services_stub.h"
#include "engine/host/signature_policy.h"
#include "engine_host_test_access.h"
#include "engine_test_support.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;
using testing::ClientFolder;
using testing::RunningHost;
using testing::ScopedEnv;

// Only loopback hosts skip signatures: 127/8 in any spelling the URL reader takes (127.1, 0x7f.1),
// ::1 in short or full form, and localhost in any case, whatever the scheme. A trailing dot, a
// longer name, an address outside loopback, text with no host and empty text all need a signature.
TEST(EngineHostTest, SignaturesAreNeededOutsideLoopbackHosts) {
  struct Case {
    const char* web;
    bool required;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", false},
      {"https://127.200.0.9", false},
      {"http://[::1]:3000", false},
      {"http://localhost", false},
      {"https://LOCALHOST:1", false},
      {"http://127.1", false},
      {"http://0x7f.1", false},
      {"http://[0:0:0:0:0:0:0:1]", false},
      {"ftp://localhost/x", false},
      {"http://localhost.", true},
      {"http://localhost.example", true},
      {"https://app.zvkquorvel.example", true},
      {"http://128.0.0.1", true},
      {"http://[::2]", true},
      {"not a url", true},
      {"", true},
      {"data:text/plain,localhost", true},
  };
  // Each failing case prints its URL, so the failing spelling can be seen.
  for (const auto& c : cases)
    EXPECT_EQ(engine_signature_required(c.web), c.required) << c.web;
}

TEST(EngineHostTest, TheEngineFolderComesFromTheVariableWhenItIsSetAndNotEmpty) {
  ClientFolder folder;
  struct Case {
    std::optional<std::string> variable;
    std::filesystem::path want;
  };
  // An unset or empty variable falls back to the shell's default folder. Any other value is used
  // byte for byte, with no trimming, no making absolute and no check that it is UTF-8.
  const Case cases[] = {
      {std::nullopt, folder.engine_dir()},
      {"", folder.engine_dir()},
      {" relative/engine ", " relative/engine "},
      {"/abs/engine", "/abs/engine"},
      // A Linux path is bytes: one that is not UTF-8 is still the folder it names.
      {"/abs/\xff\xfe-engine", "/abs/\xff\xfe-engine"},
      {"\xc3", "\xc3"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set(std::string(kEngineDirVariable), c.variable);
    // The web address is not loopback, so every case must report that signatures are required.
    auto host = create_engine_host(folder.shell, "https://web.example", "https://api.example");
    ASSERT_TRUE(host.ok()) << c.want;
    EXPECT_EQ((*host)->engine_dir(), c.want);
    EXPECT_EQ((*host)->web_url(), "https://web.example");
    EXPECT_EQ((*host)->api_url(), "https://api.example");
    EXPECT_TRUE((*host)->signature_required());
    // Naming the folder must not create it; the folder is made later, when it is needed.
    EXPECT_FALSE(std::filesystem::exists(folder.engine_dir())) << "creation makes no folder";
  }
}

// With the shell's local folder cleared, no default folder can be named and creation fails with
// the shell's reason. Once the variable names a folder, the default is no longer needed and
// creation succeeds.
TEST(EngineHostTest, CreationFailsOnlyWhenTheDefaultFolderCannotBeNamed) {
  ClientFolder folder;
  folder.shell->local_dir.clear();
  ScopedEnv env;
  env.set(std::string(kEngineDirVariable), std::nullopt);
  auto host = create_engine_host(folder.shell, "http://localhost", "http://localhost");
  ASSERT_FALSE(host.ok());
  EXPECT_EQ(host.error().sentence(),
            "Unable to resolve the desktop engine directory: no local folder in this test");
  env.set(std::string(kEngineDirVariable), "/somewhere");
  EXPECT_TRUE(create_engine_host(folder.shell, "http://localhost", "http://localhost").ok());
}

TEST(EngineHostTest, StopIsSafeWhenNothingIsRegisteredOrNothingWasStarted) {
  ClientFolder folder;
  testing::FakeEngineShell empty;
  // Stopping through a shell with no host registered must return without effect.
  stop_desktop_engine(empty);  // nothing registered

  // The host is never started, and stop is called twice.
  RunningHost h(folder);
  const auto before = std::chrono::steady_clock::now();
  h.stop();
  h.stop();
  // Shorter than the stop wait, which a stop of nothing must not wait out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  // Stop sets the stopping flag even though nothing ran.
  EXPECT_TRUE(h.host->stopping());
  EXPECT_FALSE(h.supervisor_running());
}

// A poisoned running lock must make start refuse: running stays false, no threads start and no
// control sender is put in the slot.
TEST(EngineHostTest, APoisonedRunningLockStartsNothing) {
  ClientFolder folder;
  RunningHost h(folder);
  EngineHostTestAccess::running(*h.host).poison_for_test();
  h.start();
  EXPECT_FALSE(EngineHostTestAccess::running(*h.host).value);
  EXPECT_FALSE(h.host->threads_started());
  auto sender = EngineHostTestAccess::control_sender(*h.host).lock();
  EXPECT_FALSE(sender.guard->has_value());
}

TEST(EngineHostTest, ControlMessagesWithoutASenderAreDropped) {
  ClientFolder folder;
  RunningHost h(folder);
  // No sender is in the slot yet, so the message is dropped.
  send_engine_control(*h.host, EngineControl::restart());  // no channel yet
  EXPECT_FALSE(EngineHostTestAccess::control_sender(*h.host).lock().guard->has_value())
      << "a message makes no channel";
  EXPECT_FALSE(h.host->threads_started());
  EXPECT_FALSE(h.supervisor_running());

  // A channel in the slot hears the first message; once the slot is poisoned, the next one is dropped.
  // Closing the channel afterwards is the marker: a delivered message would come before the close.
  auto [sender, receiver] = make_control_channel();
  // The slot is seeded by hand with the sending end of a fresh channel.
  EngineHostTestAccess::control_sender(*h.host).lock().guard->emplace(std::move(sender));
  send_engine_control(*h.host, EngineControl::exited(3));
  // Poisoning the lock after the first send must make the next send drop its message.
  EngineHostTestAccess::control_sender(*h.host).poison_for_test();
  send_engine_control(*h.host, EngineControl::restart());
  // Dropping the only sender closes the channel, which marks the end of whatever was delivered
  // before it.
  EngineHostTestAccess::control_sender(*h.host).lock().guard->reset();

  auto first = receiver.receive_until(std::chrono::steady_clock::now() + 10s);
  ASSERT_EQ(first.outcome, ControlReceiver::Outcome::Message);
  EXPECT_EQ(first.message, EngineControl::exited(3));
  EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::now() + 10s).outcome,
            ControlReceiver::Outcome::Closed)
      << "the message sent through the poisoned slot was delivered";
}

// With no engine process, the result is ok but empty. A poisoned process slot turns the result
// into an error instead.
TEST(EngineHostTest, TheRunningBundleFileIsNoneWithoutAProcess) {
  ClientFolder folder;
  RunningHost h(folder);
  auto file = running_bundle_file(*h.host);
  ASSERT_TRUE(file.ok());
  EXPECT_FALSE(file->has_value());
  EngineHostTestAccess::process_slot(*h.host).poison_for_test();
  auto poisoned = running_bundle_file(*h.host);
  ASSERT_FALSE(poisoned.ok());
  EXPECT_EQ(poisoned.error().sentence(), "The desktop engine state is unavailable");
}

// The close bound is 1 s, while the shutdown grace is 5 s. The close must fail within its bound
// and name the threads still running, including the supervisor when the engine itself has not
// ended.
TEST(EngineHostTest, CloseGivesUpAtItsBoundNamingWhatStillRuns) {
  struct Case {
    const char* variant;
    bool stop_first;  // the engine stopped before the close, which then waits for the request alone
    const char* end;  // how the failure ends
  };
  const Case cases[] = {
      // A request whose service never returns.
      {"requests", true, " of its threads are still running"},
      // An engine that ignores the shutdown line, killed only after its grace.
      {"stubborn", false, " of its threads are still running, its supervisor among them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    ClientFolder folder;
    testing::EventSink sink;
    ScopedEnv env;
    // The test engine sends this request line; its settings call is held by the stub services.
    env.set("ZVK_TEST_ENGINE_REQUESTS",
            nlohmann::json({R"({"type":"request","id":"held","method":"desktop.settings.get"})"}).dump());
    folder.install_bundle(c.variant);
    auto script = std::make_shared<testing::StubServicesScript>();
    script->hold = true;
    folder.shell->bind_services = [script] { return testing::bind_stub_services(script); };
    EngineHostOptions options = testing::quick_engine_options();
    // The grace is longer than the close bound, so the stubborn engine is still alive when the
    // close gives up.
    options.shutdown_grace = 5s;
    RunningHost h(folder, options);
    h.start();
    ASSERT_TRUE(sink.wait_event("start"));
    // Stopping first ends the supervisor, so only the thread of the held request keeps the close
    // waiting.
    if (c.stop_first) {
      ASSERT_TRUE(script->wait_until([&] { return script->calls.size() == 1; })) << "the request is held";
      h.stop();
      ASSERT_FALSE(h.supervisor_running());
    }

    const auto before = std::chrono::steady_clock::now();
    Status closed = close_engine_host(*h.host, 1s);
    // Finishing under 5 s shows that the close kept to its own bound and did not wait out the
    // grace.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "the close waited past its bound";
    ASSERT_FALSE(closed.ok());
    const std::string& sentence = closed.error().sentence();
    EXPECT_TRUE(sentence.starts_with("The desktop engine host did not end within 1 s: ")) << sentence;
    EXPECT_TRUE(sentence.ends_with(c.end)) << sentence;

    // A later close waits for them again.
    script->release_hold();
    Status again = close_engine_host(*h.host, testing::kCloseBound);
    EXPECT_TRUE(again.ok()) << again.error().sentence();
  }
}

TEST(ControlChannelTest, TellsATimeOutFromAClosedChannel) {
  auto [sender, receiver] = make_control_channel();
  ASSERT_TRUE(sender.send(EngineControl::exited(4)));
  // A deadline that has already passed still returns a message that is queued.
  auto got = receiver.receive_until(std::chrono::steady_clock::now());
  EXPECT_EQ(got.outcome, ControlReceiver::Outcome::Message);
  EXPECT_EQ(got.message, EngineControl::exited(4));
  // An empty channel whose sender is still alive times out; it does not report closed.
  EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::now() + 10ms).outcome,
            ControlReceiver::Outcome::TimedOut);
  // The sender is moved into the thread and destroyed there after 20 ms, so receive() with no
  // deadline must wake up with Closed.
  std::thread later([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    ControlSender dropped = std::move(s);
  });
  EXPECT_EQ(receiver.receive().outcome, ControlReceiver::Outcome::Closed);
  later.join();
}

}  // namespace
}  // namespace zvk

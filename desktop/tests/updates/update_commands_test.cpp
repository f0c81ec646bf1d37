/*
 * Tests the page commands desktop_update_check and desktop_update_install through
 * dispatch_desktop_command, reading each reply through a promise. page_call builds a CommandCall
 * as the main window's page would and waits up to a minute for the reply. SilentServer accepts TCP
 * connections and never speaks, so checks against it hang until the transport gives up. With it
 * and a dripping server, the tests show that stalled checks hold up neither another page call nor
 * the client's exit.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../support/loopback_listener.h"
#include "client/commands/command_table.h"
#include "drip_server.h"
#include "update_harness.h"

namespace zvk {
namespace {

using testing::ScopedEnv;
using testing::UpdateHarness;

// Hands the command table one page call and waits (bounded) for the task's answer.
std::string page_call(UpdateHarness& harness, const std::string& command) {
  // Shared ownership keeps the promise alive for the reply callback, which may fire on another
  // thread even after this helper has timed out and returned.
  auto answer = std::make_shared<std::promise<shell::ReplyOutcome>>();
  auto future = answer->get_future();
  // No arguments, and an origin of the main window showing the bundled page.
  shell::CommandCall call{command, nlohmann::json(),
                          shell::CallOrigin{"main", "main", "zvk://localhost/index.html"}, harness.app(),
                          shell::Reply(command, [answer](shell::ReplyOutcome outcome) {
                            answer->set_value(std::move(outcome));
                          })};
  // The dispatch must accept the call; its answer arrives only through the reply.
  EXPECT_TRUE(dispatch_desktop_command(call));
  // The bounded wait turns a hang into a failed comparison instead of a stuck test.
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "<no answer>";
  shell::ReplyOutcome outcome = future.get();
  // Success gives the compact status JSON; a rejection gives its failure value dumped, so a
  // sentence appears in quotes.
  return outcome.ok ? outcome.success_json : "rejected: " + outcome.failure.dump();
}

TEST(UpdateCommands, ThePageGetsCompactStatusOrTheSentence) {
  test::TlsTestServer server(testing::cert_dir(), [](const test::TlsRequest&) {
    return std::string("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  });
  ScopedEnv env;
  env.set("ZVK_DESKTOP_WEB_URL", server.origin());
  UpdateHarness harness;
  EXPECT_EQ(
      page_call(harness, "desktop_update_check"),
      R"({"available":false,"checked":true,"installing":false,"message":"ZVK Quorvel is up to date."})");
  // With no update pending, the install is rejected with its sentence as a JSON string.
  EXPECT_EQ(page_call(harness, "desktop_update_install"),
            R"(rejected: "No desktop update is ready to install.")");
  // While an install runs, the install command answers the running status without any request.
  harness.set_installing(true);
  EXPECT_EQ(page_call(harness, "desktop_update_install"),
            R"({"available":true,"checked":true,"installing":true,"message":"Update available."})");
  // Only the first check reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

// A port whose connections are taken and then never spoken to: a check there waits for the whole
// connect limit. The connections are held until the server goes.
class SilentServer {
 public:
  // Closes every accepted connection; until then the client sees them open and silent.
  ~SilentServer() {
    for (int fd : taken_)
      ::close(fd);
  }
  // The https scheme makes the client begin a TLS handshake that never gets a reply.
  std::string origin() const { return listener_.origin("https"); }
  // Takes `n` connections, each bounded by the wait; false when they did not come.
  bool take(int n, int wait_ms = 10000) {
    // Each poll waits up to wait_ms for one more connection; a timeout or a failed accept returns
    // false, keeping those already taken.
    for (int i = 0; i < n; ++i) {
      pollfd p{listener_.fd(), POLLIN, 0};
      if (::poll(&p, 1, wait_ms) != 1) return false;
      const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return false;
      taken_.push_back(fd);
    }
    return true;
  }

 private:
  test::LoopbackListener listener_{64};
  std::vector<int> taken_;
};

TEST(UpdateCommands, ChecksThatWaitOnAStalledServerHoldUpNoOtherPageCall) {
  SilentServer server;
  ScopedEnv env;
  env.set("ZVK_DESKTOP_WEB_URL", server.origin());
  UpdateHarness harness;
  // More stalled checks than the runtime has workers.
  constexpr int kStalled = 6;
  // std::async with launch::async gives each call a thread of its own, so all of them can wait at
  // once.
  std::vector<std::future<std::string>> stalled;
  for (int i = 0; i < kStalled; ++i)
    stalled.push_back(
        std::async(std::launch::async, [&] { return page_call(harness, "desktop_update_check"); }));
  // Waiting until all six connections are accepted shows every check is in flight before the next
  // call.
  ASSERT_TRUE(server.take(kStalled)) << "every check is waiting on the server";
  // Lets the next check answer without a request, so its answer shows only whether a worker was
  // free.
  harness.set_installing(true);
  EXPECT_EQ(page_call(harness, "desktop_update_check"),
            R"({"available":true,"checked":true,"installing":true,"message":"Update available."})");
  // Every stalled check must still be pending when that answer has come.
  int still_waiting = 0;
  for (auto& f : stalled)
    still_waiting += f.wait_for(std::chrono::seconds(0)) == std::future_status::timeout ? 1 : 0;
  EXPECT_EQ(still_waiting, kStalled) << "the answer came only after stalled checks gave up";
  // Each stalled check then ends, after the transport gives up, with the check failure sentence.
  for (auto& f : stalled)
    EXPECT_NE(f.get().find("Unable to check for desktop updates"), std::string::npos);
}

TEST(UpdateCommands, AQuitWhileChecksDripEndsWithoutWaitingForThem) {
  test::DripServer server(testing::cert_dir(), [](const test::TlsRequest&) {
    return test::dripping_answer(4096, "application/json");
  });
  ScopedEnv env;
  env.set("ZVK_DESKTOP_WEB_URL", server.origin());
  // Held in a unique_ptr so the test can end the client at a moment of its choosing.
  auto harness = std::make_unique<UpdateHarness>();
  // Keeps each promise alive for its reply; the replies themselves are never awaited, since only
  // the time the exit takes matters.
  std::vector<std::shared_ptr<std::promise<shell::ReplyOutcome>>> answers;
  for (int i = 0; i < 3; ++i) {
    auto answer = std::make_shared<std::promise<shell::ReplyOutcome>>();
    shell::CommandCall call{"desktop_update_check", nlohmann::json(),
                            shell::CallOrigin{"main", "main", "zvk://localhost/index.html"}, harness->app(),
                            shell::Reply("desktop_update_check", [answer](shell::ReplyOutcome outcome) {
                              answer->set_value(std::move(outcome));
                            })};
    EXPECT_TRUE(dispatch_desktop_command(call));
    answers.push_back(answer);
  }
  // All three checks must be receiving their drip before the client is ended.
  ASSERT_TRUE(server.await_dripping(3)) << "three checks are waiting on their drip";
  const auto start = std::chrono::steady_clock::now();
  harness.reset();  // the loop's exit, the run events and the runtime's end
  // A drip lasts a minute here; the release document's own bound is a minute too.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
      << "the exit waited for the dripping checks";
}

}  // namespace
}  // namespace zvk

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "client/commands/command_table.h"
#include "update_harness.h"

namespace zvk {
namespace {

using testing::ScopedEnv;
using testing::UpdateHarness;

// Hands the command table one page call and waits (bounded) for the task's answer.
std::string page_call(UpdateHarness& harness, const std::string& command) {
  auto answer = std::make_shared<std::promise<shell::ReplyOutcome>>();
  auto future = answer->get_future();
  shell::CommandCall call{command, nlohmann::json(),
                          shell::CallOrigin{"main", "main", "zvk://localhost/index.html"}, harness.app(),
                          shell::Reply(command, [answer](shell::ReplyOutcome outcome) {
                            answer->set_value(std::move(outcome));
                          })};
  EXPECT_TRUE(dispatch_desktop_command(call));
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "<no answer>";
  shell::ReplyOutcome outcome = future.get();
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
  EXPECT_EQ(page_call(harness, "desktop_update_install"),
            R"(rejected: "No desktop update is ready to install.")");
  harness.set_installing(true);
  EXPECT_EQ(page_call(harness, "desktop_update_install"),
            R"({"available":true,"checked":true,"installing":true,"message":"Update available."})");
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace zvk

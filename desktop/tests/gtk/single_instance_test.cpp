// Single instance with and without a session bus, and the restart that hands the name on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "real_window_harness.h"

namespace zvk::gtk_test {
namespace {

// Shared by the bus and the no-bus tests: a primary with a SingleInstancePlugin starts a child of
// this executable in mode "second-instance" under the same identifier, then checks what the
// plugin's callback was handed.
void second_start_reaches_the_first(const std::string& identifier) {
  struct Received {
    std::vector<std::string> args;
    std::string working_dir;
    bool done = false;
  };
  // The callback captures this record by value, so it does not depend on this frame; done is the
  // flag that the main loop is pumped on.
  auto received = std::make_shared<Received>();
  TestAppOptions options;
  options.identifier = identifier;
  options.plugins.push_back(std::make_unique<shell::SingleInstancePlugin>(
      [received](shell::App, std::vector<std::string> args, std::string working_dir) {
        received->args = std::move(args);
        received->working_dir = std::move(working_dir);
        received->done = true;
      }));
  // Set inside the body so that a run which never calls the body still fails, since none of the
  // checks inside would run.
  bool ran = false;
  TestApp::run(std::move(options), [&](shell::App, TestApp&) {
    ran = true;
    // The child's exit status is checked first; the forwarded arguments then arrive on this
    // process's main loop, so they are waited for by pumping.
    ChildResult child = run_child({"second-instance", identifier, "--start-minimized",
                                   "zvk-quorvel://desktop-login?login_code=abc&completion=xyz"});
    EXPECT_EQ(child.exit_status, 0) << "3: the second start became a primary of its own";
    ASSERT_TRUE(pump_until([&] { return received->done; }));
    // Only membership is checked, not position, so the program name or other arguments may come
    // before or between these two.
    auto has = [&](const std::string& arg) {
      return std::find(received->args.begin(), received->args.end(), arg) != received->args.end();
    };
    EXPECT_TRUE(has("zvk-quorvel://desktop-login?login_code=abc&completion=xyz"));
    EXPECT_TRUE(has("--start-minimized"));
    // Only checked as non-empty; its value is not compared to any folder.
    EXPECT_FALSE(received->working_dir.empty());
  });
  EXPECT_TRUE(ran);
}

TEST(SingleInstance, a_second_start_hands_its_arguments_to_the_first_over_the_session_bus) {
  second_start_reaches_the_first("org.zvk.ShellTest.Bus");
}

TEST(SingleInstance, without_a_session_bus_the_runtime_folder_lock_still_forwards_the_arguments) {
  // An address that cannot be reached (and, being set, keeps dbus-x11 from starting a bus of its own).
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zvk-no-bus", 1);
  second_start_reaches_the_first("org.zvk.ShellTest.NoBus");
}

TEST(SingleInstance, an_open_request_over_the_bus_is_the_deep_link_event_and_a_second_start_is_not) {
  const std::string identifier = "org.zvk.ShellTest.Open";
  struct Seen {
    std::vector<std::vector<std::string>> second_starts;
    std::vector<std::string> payloads;
  };
  // Two lists: the arguments of each second start, and the payload of each deep-link event, kept
  // apart so that one kind of delivery is never counted as the other.
  auto seen = std::make_shared<Seen>();
  TestAppOptions options;
  options.identifier = identifier;
  options.plugins.push_back(std::make_unique<shell::SingleInstancePlugin>(
      [seen](shell::App, std::vector<std::string> args, std::string) {
        seen->second_starts.push_back(std::move(args));
      }));
  options.plugins.push_back(std::make_unique<shell::DeepLinkPlugin>());
  TestApp::run(std::move(options), [&](shell::App app, TestApp&) {
    // Listening starts before the child is run, so an event from the second start cannot be
    // missed.
    app.listen(std::string(shell::kDeepLinkEvent),
               [seen](const shell::AppEvent& event) { seen->payloads.push_back(event.payload); });

    // A second start with a link: the link stays in its arguments.
    const std::string started_with = "zvk-quorvel://desktop-login?code=S&completion=T";
    ChildResult child = run_child({"second-instance", identifier, started_with});
    EXPECT_EQ(child.exit_status, 0) << "3: the second start became a primary of its own";
    // The second start must have been recorded before the launch below, so that any event it
    // caused was already posted.
    ASSERT_TRUE(pump_until([&] { return !seen->second_starts.empty(); }));

    // The bus's open request, as a launcher sends it: its links, as written, become the event. The second
    // start's event, had there been one, was posted before this one.
    const std::string opened = "zvk-quorvel://desktop-login?code=O%20K&completion=a+b%2F";
    // Two URIs are sent, but the expected payload holds only the zvk-quorvel link, percent escapes
    // and plus sign kept as written, in a one-element JSON array text.
    ChildResult launch = run_program({"gapplication", "launch", identifier, opened, "https://example.com/x"});
    EXPECT_EQ(launch.exit_status, 0) << launch.output;
    ASSERT_TRUE(pump_until([&] { return !seen->payloads.empty(); }));
    EXPECT_EQ(seen->payloads, std::vector<std::string>{"[\"" + opened + "\"]"});
    // Exactly one second start: the open request must not also have reached the second-start
    // callback.
    ASSERT_EQ(seen->second_starts.size(), 1u) << "the open request came as a second start as well";
    // The link is the last argument of that start.
    EXPECT_EQ(seen->second_starts[0].back(), started_with);
  });
}

TEST(SingleInstance, a_restarted_process_becomes_the_primary) {
  // The marker sits in the runtime folder set up for this run.
  std::string marker = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/restart-marker";
  TestAppOptions options;
  TestApp::run(std::move(options), [&](shell::App, TestApp&) {
    ChildResult child = run_child({"restart", "org.zvk.ShellTest.Restart", marker});
    EXPECT_EQ(child.exit_status, 0);
  });
  // Read only after run returns; a missing file gives empty text and the comparison fails.
  std::ifstream in(marker);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "primary");
}

}  // namespace
}  // namespace zvk::gtk_test

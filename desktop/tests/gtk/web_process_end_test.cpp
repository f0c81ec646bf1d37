// A web process killed for real: the window hears of it, and a page loaded afterwards is shown again.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "real_window_harness.h"
#include "shell/gtk/web_process_sandbox.h"
#include "shell/local_scheme.h"

namespace zvk::gtk_test {
namespace {

using nlohmann::json;

// The parent and the name of a process, from /proc/<pid>/stat.
bool read_stat(pid_t pid, pid_t& parent, std::string& name) {
  // The whole stat line, which begins with the pid and then the name in parentheses.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name may itself hold spaces or parentheses, so the first '(' and the last ')' bound it.
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  name = text.substr(open + 1, close - open - 1);
  // Skipping ") " leaves the state letter followed by the parent pid.
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  rest >> state >> parent;
  return true;
}

// The web processes that descend from this test process.
std::vector<pid_t> own_web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = 0;
    // Non-numeric entries of /proc such as "self" make stoi throw and are skipped.
    try {
      pid = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    pid_t parent = 0;
    std::string name;
    // The kernel cuts process names to 15 characters, so "WebKitWebProcess" shows as this prefix.
    if (!read_stat(pid, parent, name) || name.rfind("WebKitWebProces", 0) != 0) continue;
    // Walks up the ancestors; the walk ends at pid 1 (or 0), or when an ancestor's stat cannot be
    // read.
    for (pid_t up = parent; up > 1;) {
      if (up == getpid()) {
        found.push_back(pid);
        break;
      }
      std::string up_name;
      // Passing up as both pid and parent replaces it with its own parent.
      if (!read_stat(up, up, up_name)) break;
    }
  }
  return found;
}

TEST(WebProcessEnd, a_killed_web_process_is_reported_and_the_page_can_be_shown_again) {
  TestAppOptions options;
  options.pages = {{"index.html", "<!doctype html><title>shown</title><p>shown</p>"}};
  TestApp::run(std::move(options), [&](shell::App app, TestApp&) {
    auto built = shell::WindowBuilder(app, "main", shell::local_page_url("index.html")).build();
    ASSERT_TRUE(built.ok());
    auto window = *built;
    ASSERT_TRUE(wait_for_load(*window, shell::local_page_url("index.html")));
    std::vector<std::string> ended;
    // Registered after the first load and before the kill, so only the end caused here is
    // recorded.
    window->on_window_event([&](shell::Window&, shell::WindowEvent& event) {
      if (event.kind == shell::WindowEventKind::WebProcessEnded) ended.push_back(event.ended_because);
    });
    auto processes = own_web_processes();
    ASSERT_FALSE(processes.empty());
    // SIGKILL cannot be caught, so each process ends without any cleanup of its own.
    for (pid_t pid : processes)
      kill(pid, SIGKILL);
    ASSERT_TRUE(pump_until([&] { return !ended.empty(); }));
    // Only the first report is checked.
    EXPECT_EQ(ended.front(), "crashed");
    // A fresh load must bring up a new web process; the echo call then shows that the page channel
    // works again, not just the rendering.
    ASSERT_TRUE(window->navigate(shell::local_page_url("index.html")).ok());
    ASSERT_TRUE(wait_for_load(*window, shell::local_page_url("index.html")));
    EXPECT_EQ(run_js(*window, "return document.title"), json({{"ok", "shown"}}));
    EXPECT_EQ(run_js(*window, "return await window.__ZVK_SHELL__.invoke('echo', 'again')"),
              json({{"ok", "again"}}));
  });
}

// Where bubblewrap and user namespaces work (as here), the web processes run in the sandbox: in a process
// namespace of their own (bubblewrap's), and still reaching the page channel.
TEST(WebProcessSandbox, the_web_processes_run_sandboxed_where_the_sandbox_can_work) {
  // Skipped, with the stated reason, wherever the sandbox cannot work.
  if (auto obstacle = shell::gtk::web_process_sandbox_obstacle()) GTEST_SKIP() << *obstacle;
  TestAppOptions options;
  options.pages = {{"index.html", "<!doctype html><title>sandboxed</title>"}};
  TestApp::run(std::move(options), [&](shell::App app, TestApp&) {
    auto built = shell::WindowBuilder(app, "main", shell::local_page_url("index.html")).build();
    ASSERT_TRUE(built.ok());
    ASSERT_TRUE(wait_for_load(**built, shell::local_page_url("index.html")));
    EXPECT_EQ(run_js(**built, "return await window.__ZVK_SHELL__.invoke('echo', 'inside')"),
              json({{"ok", "inside"}}));
    // The target of /proc/<pid>/ns/pid names a process namespace, so different targets mean
    // different namespaces.
    auto pid_namespace_of = [](const std::string& pid) {
      std::error_code error;
      return std::filesystem::read_symlink("/proc/" + pid + "/ns/pid", error).string();
    };
    auto processes = own_web_processes();
    ASSERT_FALSE(processes.empty());
    for (pid_t pid : processes)
      EXPECT_NE(pid_namespace_of(std::to_string(pid)), pid_namespace_of("self")) << pid;
  });
}

}  // namespace
}  // namespace zvk::gtk_test

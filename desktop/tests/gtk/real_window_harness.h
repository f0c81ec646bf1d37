#pragma once

// The harness of the real-window tests: a small shell application (not the client) on the GTK backend,
// run inside the test process under Xvfb and a private session bus, with helpers that pump the main loop
// while a test waits for an event, run page script and read its result, and start the loopback server.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_builder.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/web_window.h"
#include "shell/plugins/plugins.h"
#include "shell/window.h"

namespace zvk::gtk_test {

using namespace std::chrono_literals;

// Iterates the main loop until `done` holds or `timeout` passes; true when it holds.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);
// Iterates the main loop for a while (to let refused things have their chance to happen).
void pump_for(std::chrono::milliseconds duration);

// The GTK backend window of a shell window.
shell::gtk::WebWindow& web_window(shell::Window& window);

// Runs `body` as an async function in the window's top document (main world) and gives
// {"ok": value} or {"error": text, "type": typeof the thrown value}.
nlohmann::json run_js(shell::Window& window, const std::string& body,
                      std::chrono::milliseconds timeout = 10s);

// Waits until the window's page finished loading a document whose URL starts with `prefix`.
bool wait_for_load(shell::Window& window, const std::string& prefix, std::chrono::milliseconds timeout = 15s);

// The node fixture server on 127.0.0.1, stopped with the test.
class LoopbackServer {
 public:
  LoopbackServer();
  // Over HTTPS with this key and certificate (PEM files).
  struct Tls {
    std::string key_file;
    std::string cert_file;
  };
  explicit LoopbackServer(const std::optional<Tls>& tls);
  ~LoopbackServer();
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The same server under another origin (a foreign page for the grants).
  std::string foreign_url(const std::string& path) const {
    return scheme_ + "://localhost:" + std::to_string(port_) + path;
  }

 private:
  GPid pid_ = 0;
  int stdin_fd_ = -1;
  int port_ = 0;
  std::string scheme_ = "http";
};

// Command calls that reached the test's command handler.
struct RecordedCall {
  std::string command;
  nlohmann::json payload;
  shell::CallOrigin origin;
};

// The test application: grants the commands echo, fail and record to local pages and to
// http://127.0.0.1:<port> in window "main" only.
struct TestAppOptions {
  std::string identifier = "org.zvk.ShellTest";
  std::optional<int> remote_port;
  std::map<std::string, std::string> pages;  // local pages by path ("index.html")
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  std::vector<std::string> args = {"shell-test"};
  // Certificate authorities the web views trust besides the system's (the backend's option).
  std::optional<std::string> trusted_ca_certificates;
  // The URL of the first window the body makes, for the backend to start loading before the loop runs.
  std::optional<std::string> first_window_url;
};

class TestApp {
 public:
  // Builds and runs the application; `body` runs inside the set-up hook (the loop is running, and the
  // helpers above pump it), then the application exits.
  static shell::RunOutcome run(TestAppOptions options, const std::function<void(shell::App, TestApp&)>& body);

  std::vector<RecordedCall> calls() const;
  bool saw_call(const std::string& command, const nlohmann::json& payload) const;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedCall> calls_;
  // "hold" keeps its reply, to be answered with its payload by the next "release".
  std::vector<std::pair<shell::Reply, std::string>> held_;
};

// The artifacts folder (screenshots of failed tests).
std::string artifacts_dir();
std::string this_executable();

// A child process of this test executable in one of its child modes; gives its exit status.
struct ChildResult {
  int exit_status = -1;
  std::string output;
};
ChildResult run_child(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 30s,
                      const std::vector<std::string>& extra_env = {});
// Any program (argument 0 is found on PATH), run the same way.
ChildResult run_program(std::vector<std::string> argv, std::chrono::milliseconds timeout = 30s,
                        const std::vector<std::string>& extra_env = {});

}  // namespace zvk::gtk_test

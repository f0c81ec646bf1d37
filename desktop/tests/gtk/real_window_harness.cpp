/*
 * Test support for real GTK/WebKit windows: waiting by pumping the default GLib main context,
 * running script in a window's web view, waiting for a page to load, running a Node loopback
 * HTTP(S) server as a child process, building and running a test application whose invoke handler
 * records calls and answers a fixed set of commands, and spawning child processes. Every wait
 * iterates the main context on the calling thread, so WebKit callbacks, child watches and the
 * app's own events are all dispatched while a helper waits. Completion flags set by those
 * callbacks are checked between iterations.
 */
#include "real_window_harness.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/authority.h"
#include "shell/local_scheme.h"

namespace zvk::gtk_test {

// The 5 ms timer exists only so the blocking g_main_context_iteration wakes at least that often,
// letting the condition and deadline be rechecked even when no other source fires. The result is
// done() read once more after the loop, so a condition that turned true in the last iteration
// still counts.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

void pump_for(std::chrono::milliseconds duration) {
  auto deadline = std::chrono::steady_clock::now() + duration;
  // The outer timeout is a second past the wanted duration, so pump_until's own deadline never
  // ends the wait before this one.
  pump_until([&] { return std::chrono::steady_clock::now() >= deadline; }, duration + 1s);
}

shell::gtk::WebWindow& web_window(shell::Window& window) {
  auto backend = window.backend();
  auto* web = dynamic_cast<shell::gtk::WebWindow*>(backend.get());
  // Aborts instead of returning null; every helper below dereferences the result without a check.
  if (!web) std::abort();
  return *web;
}

nlohmann::json run_js(shell::Window& window, const std::string& body, std::chrono::milliseconds timeout) {
  // The body runs inside an async function, so it may use await and return a value. Success yields
  // {ok: value} with undefined turned into null; a throw yields {error, type}. For example "return
  // 1 + 1" gives {"ok":2} and "throw 'x'" gives {"error":"x","type":"string"}. Failures on the
  // native side use type "native".
  std::string wrapped = "try { const value = await (async () => {" + body +
                        "})(); return JSON.stringify({ok: value === undefined ? null : value}); }"
                        " catch (e) { return JSON.stringify({error: typeof e === 'string' ? e :"
                        " String(e && e.message || e), type: typeof e}); }";
  struct Outcome {
    bool done = false;
    std::string text;
  };
  // The outcome is shared so a callback arriving after a timeout still writes into a live object.
  // The heap-held shared_ptr is the callback's own reference, and the callback frees it through
  // the unique_ptr.
  auto outcome = std::make_shared<Outcome>();
  auto* keep = new std::shared_ptr<Outcome>(outcome);
  webkit_web_view_call_async_javascript_function(
      web_window(window).web_view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> out(static_cast<std::shared_ptr<Outcome>*>(data));
        GError* raw = nullptr;
        auto value = shell::gtk::adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
        shell::gtk::GErrorPtr error(raw);
        if (value) {
          // The wrapped script always returns a JSON string, so this text is what gets parsed
          // below.
          shell::gtk::GCharPtr text(jsc_value_to_string(value.get()));
          (*out)->text = text ? text.get() : "";
        } else {
          (*out)->text =
              nlohmann::json{{"error", error ? error->message : "no result"}, {"type", "native"}}.dump();
        }
        (*out)->done = true;
      },
      keep);
  if (!pump_until([&] { return outcome->done; }, timeout))
    return {{"error", "script timed out"}, {"type", "native"}};
  // Parsing without exceptions; a discarded value means the text was not JSON.
  auto parsed = nlohmann::json::parse(outcome->text, nullptr, false);
  if (parsed.is_discarded()) return {{"error", "unreadable result " + outcome->text}, {"type", "native"}};
  return parsed;
}

bool wait_for_load(shell::Window& window, const std::string& prefix, std::chrono::milliseconds timeout) {
  return pump_until(
      [&] {
        WebKitWebView* view = web_window(window).web_view();
        const char* uri = webkit_web_view_get_uri(view);
        // The URI must start with the prefix and loading must have finished; a matching URI that
        // is still loading keeps the wait going.
        return uri && std::string(uri).rfind(prefix, 0) == 0 && !webkit_web_view_is_loading(view);
      },
      timeout);
}

LoopbackServer::LoopbackServer() : LoopbackServer(std::nullopt) {}

// Starts node on the fixture script with the parent environment; with TLS the key and certificate
// paths go in through environment variables and the scheme becomes https.
LoopbackServer::LoopbackServer(const std::optional<Tls>& tls) : scheme_(tls ? "https" : "http") {
  std::string script = std::string(ZVK_TEST_FIXTURES) + "/gtk/loopback_server.js";
  gchar* argv[] = {const_cast<gchar*>("node"), script.data(), nullptr};
  gchar** envp = g_get_environ();
  if (tls) {
    envp = g_environ_setenv(envp, "ZVK_SERVER_TLS_KEY", tls->key_file.c_str(), TRUE);
    envp = g_environ_setenv(envp, "ZVK_SERVER_TLS_CERT", tls->cert_file.c_str(), TRUE);
  }
  int out_fd = -1;
  GError* error = nullptr;
  const bool spawned = g_spawn_async_with_pipes(nullptr, argv, envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                                &pid_, &stdin_fd_, &out_fd, nullptr, &error);
  g_strfreev(envp);
  if (!spawned) {
    ADD_FAILURE() << "cannot start the loopback server: " << (error ? error->message : "");
    if (error) g_error_free(error);
    return;
  }
  // Reads the child's stdout until the first newline or 10 s, expecting a line such as "listening
  // 43121\n", from which the port 43121 is taken after the ten-character prefix.
  std::string line;
  pollfd p{out_fd, POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 200) > 0) {
      char buffer[128];
      ssize_t n = read(out_fd, buffer, sizeof buffer);
      // End of file or a read error stops the wait; whatever was read so far is still checked.
      if (n <= 0) break;
      line.append(buffer, static_cast<size_t>(n));
    }
  }
  // Only the first line is read; later output from the server is not.
  close(out_fd);
  if (line.rfind("listening ", 0) == 0) port_ = std::atoi(line.c_str() + 10);
  if (port_ == 0) ADD_FAILURE() << "the loopback server did not start: " << line;
}

LoopbackServer::~LoopbackServer() {
  // Waits up to 100 × 20 ms = 2 s for the server to exit on its own, then kills it and reaps it
  // with a blocking wait.
  if (stdin_fd_ >= 0) close(stdin_fd_);  // the server ends when its input closes
  if (pid_ > 0) {
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(20ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::vector<RecordedCall> TestApp::calls() const {
  // Returns a copy taken under the lock, so callers can look through it while the invoke handler
  // keeps appending.
  std::lock_guard lock(mutex_);
  return calls_;
}

bool TestApp::saw_call(const std::string& command, const nlohmann::json& payload) const {
  for (const auto& call : calls()) {
    // A match needs the same command and an equal JSON payload.
    if (call.command == command && call.payload == payload) return true;
  }
  return false;
}

namespace {

shell::Authority test_authority(std::optional<int> remote_port) {
  std::vector<std::string> commands = {"echo", "fail", "record", "hold", "release"};
  shell::AccessManifest manifest;
  manifest.permissions["test-commands"] = shell::Permission{"test-commands", commands, {}};
  std::map<std::string, shell::AccessManifest> manifests;
  manifests[std::string(shell::kAppManifest)] = manifest;
  std::map<std::string, std::vector<shell::ResolvedGrant>> allowed;
  for (const auto& command : commands) {
    shell::ResolvedGrant local;
    local.windows.push_back(shell::GlobPattern::parse("main").value());
    allowed[command].push_back(local);
    if (remote_port) {
      shell::ResolvedGrant remote;
      remote.context.remote =
          shell::UrlPattern::parse("http://127.0.0.1:" + std::to_string(*remote_port)).value();
      remote.windows.push_back(shell::GlobPattern::parse("main").value());
      allowed[command].push_back(remote);
    }
  }
  return shell::Authority(std::move(manifests), std::move(allowed));
}

}  // namespace

// The recorder lives on this stack frame for the whole run, and the invoke handler and setup
// capture it by reference.
shell::RunOutcome TestApp::run(TestAppOptions options,
                               const std::function<void(shell::App, TestApp&)>& body) {
  TestApp recorder;
  shell::ShellContext context;
  context.identifier = options.identifier;
  context.product_name = "ZVK Shell Test";
  context.version = "0.0.0";
  context.authority = test_authority(options.remote_port);
  auto pages = std::make_shared<std::map<std::string, std::string>>(options.pages);
  // Serves the given pages by exact path; a path ending in .js is sent as JavaScript, anything
  // else as HTML, and an unknown path yields no asset.
  context.assets = [pages](std::string_view path) -> std::optional<shell::Asset> {
    auto found = pages->find(std::string(path));
    if (found == pages->end()) return std::nullopt;
    bool script = found->first.ends_with(".js");
    return shell::Asset{script ? "text/javascript" : "text/html",
                        std::vector<std::uint8_t>(found->second.begin(), found->second.end())};
  };
  context.args = options.args;
  context.plugin_config["deep-link"] = {{"desktop", {{"schemes", {"zvk-quorvel"}}}}};

  shell::AppBuilder builder;
  for (auto& plugin : options.plugins)
    builder.plugin(std::move(plugin));
  // Every call is recorded before dispatch, with a null payload when it is not JSON. Unknown
  // commands return false, leaving the call unhandled here.
  builder.invoke_handler([&recorder](shell::CommandCall& call) {
    const nlohmann::json* payload = std::get_if<nlohmann::json>(&call.payload);
    {
      std::lock_guard lock(recorder.mutex_);
      recorder.calls_.push_back(RecordedCall{call.command, payload ? *payload : nullptr, call.origin});
    }
    if (call.command == "echo") {
      // Echo answers with the payload's JSON text.
      call.reply.resolve(payload ? payload->dump() : "null");
      return true;
    }
    if (call.command == "fail") {
      // Fail rejects with a string payload as the message, or with "failed" otherwise.
      call.reply.reject(payload && payload->is_string() ? payload->get<std::string>()
                                                        : std::string("failed"));
      return true;
    }
    if (call.command == "record") {
      call.reply.resolve("null");
      return true;
    }
    if (call.command == "hold") {
      std::lock_guard lock(recorder.mutex_);
      // Hold keeps the reply unanswered, together with its payload's JSON text, until a release
      // call.
      recorder.held_.emplace_back(call.reply, payload ? payload->dump() : "null");
      return true;
    }
    if (call.command == "release") {
      // Release swaps out the held replies under the lock and resolves them after it; for example
      // two holds then a release resolve both with their payloads and answer the release with "2".
      std::vector<std::pair<shell::Reply, std::string>> held;
      {
        std::lock_guard lock(recorder.mutex_);
        held.swap(recorder.held_);
      }
      for (auto& [reply, answer] : held)
        reply.resolve(answer);
      call.reply.resolve(std::to_string(held.size()));
      return true;
    }
    return false;
  });
  if (options.first_window_url) builder.first_window_url(*options.first_window_url);
  builder.setup([&](shell::App app) -> Status {
    // The app is asked to exit as soon as the test body returns.
    body(app, recorder);
    app.exit(0);
    return ok_status();
  });
  shell::gtk::GtkBackendOptions backend_options;
  backend_options.identifier = options.identifier;
  backend_options.trusted_ca_certificates = options.trusted_ca_certificates;
  auto built = builder.build(std::move(context), shell::gtk::make_gtk_backend(backend_options));
  if (!built) {
    ADD_FAILURE() << "the test application did not build: " << built.error().sentence();
    return {};
  }
  // Closing a test's last window must not end the test application: only the test's exit does.
  return (*built)->run([](shell::App, shell::RunEvent& event) {
    if (event.kind == shell::RunEventKind::ExitRequested && !event.exit_code) event.prevent_exit = true;
  });
}

std::string artifacts_dir() {
  // Falls back to the current directory when the variable is unset.
  const char* dir = std::getenv("ZVK_GTK_TEST_ARTIFACTS");
  return dir ? dir : ".";
}

std::string this_executable() {
  // Linux-specific: the path comes from the /proc link of the running process.
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

ChildResult run_child(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                      const std::vector<std::string>& extra_env) {
  // The child is this test binary, marked with --zvk-child before the caller's arguments.
  std::vector<std::string> all = {this_executable(), "--zvk-child"};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(all, timeout, extra_env);
}

ChildResult run_program(std::vector<std::string> all, std::chrono::milliseconds timeout,
                        const std::vector<std::string>& extra_env) {
  // The pointers refer into the by-value copy of the arguments, which outlives the spawn.
  std::vector<gchar*> argv;
  for (auto& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar** env = g_get_environ();
  // Each extra entry is split at its first '=' into name and value and overrides the parent
  // environment.
  for (const auto& entry : extra_env) {
    auto eq = entry.find('=');
    env = g_environ_setenv(env, entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), TRUE);
  }
  GPid pid = 0;
  int out_fd = -1;
  GError* error = nullptr;
  ChildResult result;
  // Only stdout is captured. G_SPAWN_DO_NOT_REAP_CHILD is needed for the child watch below to
  // receive the exit status.
  bool started = g_spawn_async_with_pipes(nullptr, argv.data(), env,
                                          GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH),
                                          nullptr, nullptr, &pid, nullptr, &out_fd, nullptr, &error);
  g_strfreev(env);
  if (!started) {
    ADD_FAILURE() << "cannot start the child: " << (error ? error->message : "");
    if (error) g_error_free(error);
    return result;
  }
  struct Exit {
    bool done = false;
    int status = 0;
  } exit;
  g_child_watch_add(
      pid,
      [](GPid child, gint status, gpointer data) {
        auto* e = static_cast<Exit*>(data);
        e->done = true;
        e->status = status;
        g_spawn_close_pid(child);
      },
      &exit);
  // On timeout the child is killed and given up to 5 s more to be reaped.
  if (!pump_until([&] { return exit.done; }, timeout)) {
    kill(pid, SIGKILL);
    pump_until([&] { return exit.done; }, 5s);
    ADD_FAILURE() << "the child did not end in time";
  }
  char buffer[4096];
  ssize_t n;
  // Output is read after the child has ended, until end of file.
  while ((n = read(out_fd, buffer, sizeof buffer)) > 0)
    result.output.append(buffer, static_cast<size_t>(n));
  close(out_fd);
  // A child ended by a signal reports −1.
  result.exit_status = WIFEXITED(exit.status) ? WEXITSTATUS(exit.status) : -1;
  return result;
}

}  // namespace zvk::gtk_test

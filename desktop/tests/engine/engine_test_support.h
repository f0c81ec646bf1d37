#pragma once

// Test helpers of the engine host: a fake shell, a temporary client folder with "zvk-node" beside a
// pretend executable, installed fixture bundles, and the event sink the Node engine fixture reports to.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/engine_host_assembly.h"
#include "engine/host/engine_host.h"
#include "engine/host/engine_shell.h"
#include "engine_host_test_access.h"
#include "shell/state_registry.h"
#include "support/closed_loopback_port.h"
#include "support/crypto.h"
#include "support/fd.h"
#include "support/loopback_listener.h"
#include "support/process.h"
#include "support/process_end.h"
#include "support/scoped_env.h"
#include "support/test_dir.h"

namespace zvk::testing {

using namespace std::chrono_literals;

// How long a test waits for an event that must come: long enough that only a hang runs out of it.
inline constexpr std::chrono::milliseconds kHangBound = 30s;
// How long a host's close may take: its engine's stop (the grace and the kill) and every thread's end.
inline constexpr std::chrono::milliseconds kCloseBound = 60s;

// The client's state as its failing lookup names it, for a fake shell given no services.
inline constexpr std::string_view kDesktopStateTypeName = "zvk_quorvel_desktop::DesktopState";

class FakeEngineShell final : public EngineShell {
 public:
  Result<std::filesystem::path> local_data_dir() const override {
    if (local_dir.empty()) return Error("no local folder in this test");
    return local_dir;
  }
  Result<std::filesystem::path> current_exe() const override {
    if (exe.empty()) return Error("no executable in this test");
    return exe;
  }
  std::shared_ptr<EngineHost> registered_engine_host() const override {
    std::lock_guard lock(mutex_);
    return registered_;
  }
  // What the main window's web view holds: given by the test's cookie source, none without one.
  using CookieSource = std::function<Result<std::vector<shell::Cookie>>(const std::string& url)>;
  Result<std::vector<shell::Cookie>> main_window_cookies(const std::string& url,
                                                         std::chrono::milliseconds) const override {
    CookieSource source;
    {
      std::lock_guard lock(mutex_);
      source = cookies_;
    }
    if (!source) return std::vector<shell::Cookie>{};
    return source(url);
  }
  void set_cookies(CookieSource source) {
    std::lock_guard lock(mutex_);
    cookies_ = std::move(source);
  }
  bool on_main_thread() const override { return main_thread.load(); }
  Result<std::unique_ptr<EngineDesktopServices>> desktop_services() const override {
    if (!bind_services) return Error(shell::unmanaged_state_text(kDesktopStateTypeName));
    return bind_services();
  }
  void register_host(std::shared_ptr<EngineHost> host) {
    std::lock_guard lock(mutex_);
    registered_ = std::move(host);
  }

  std::filesystem::path local_dir;
  std::filesystem::path exe;
  std::atomic<bool> main_thread{false};
  // What the engine's requests are served with; none: as a client without DesktopState.
  std::function<Result<std::unique_ptr<EngineDesktopServices>>()> bind_services;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<EngineHost> registered_;
  CookieSource cookies_;
};

inline std::filesystem::path fixture_engine_source() {
  return std::filesystem::path(ZVK_TEST_FIXTURES) / "engine" / "engine.mjs";
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A client folder: <dir>/local (the local data folder), <dir>/bin/zvk-quorvel (never run) with
// <dir>/bin/zvk-node, a link to the real Node.
class ClientFolder {
 public:
  ClientFolder() {
    std::filesystem::create_directories(dir_ / "local");
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_symlink(ZVK_TEST_NODE, dir_ / "bin" / "zvk-node");
    shell = std::make_shared<FakeEngineShell>();
    shell->local_dir = dir_ / "local";
    shell->exe = dir_ / "bin" / "zvk-quorvel";
  }
  ~ClientFolder() { shell->register_host(nullptr); }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path engine_dir() const { return dir_ / "local" / "engine"; }

  // Installs the fixture with `variant` as the engine bundle of `engine_dir`; gives the file name.
  static std::string install_bundle(const std::filesystem::path& engine_dir, const std::string& variant) {
    const std::string module = "const VARIANT = \"" + variant + "\";\n" + read_text(fixture_engine_source());
    const std::string digest = sha256_hex(module);
    const std::string file = "zvk-desktop-host-" + digest.substr(0, 16) + ".mjs";
    write_text(engine_dir / "bundles" / file, module);
    nlohmann::json record = {
        {"manifestVersion", 1}, {"file", file}, {"sha256", digest}, {"bytes", module.size()}};
    write_text(engine_dir / "bundle.json", record.dump());
    return file;
  }
  std::string install_bundle(const std::string& variant) const {
    return install_bundle(engine_dir(), variant);
  }

  std::shared_ptr<FakeEngineShell> shell;

 private:
  test::TestDir folder_;
  std::filesystem::path dir_ = folder_.path();
};

// Lines reported by engine fixtures over TCP on 127.0.0.1, one JSON object each.
// The lines that the engine `pid` reported reading (events of the engine fixture), but for the session
// lines, which the session relay sends at every start and at its own times (its own tests are about them).
inline std::vector<std::string> engine_lines_read(const std::vector<nlohmann::json>& events,
                                                  const nlohmann::json& pid) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.value("event", "") != "line" || e["pid"] != pid) continue;
    const auto& text = e["text"].get_ref<const std::string&>();
    if (!text.ends_with(R"("type":"session"})")) out.push_back(text);
  }
  return out;
}

// Host options with short restart delays and grace, for the tests that are not about the shipped ones.
inline EngineHostOptions quick_engine_options() {
  using namespace std::chrono_literals;
  EngineHostOptions options;
  options.restart_delays = {50ms, 50ms, 50ms, 50ms, 50ms};
  options.shutdown_grace = 2s;
  return options;
}

class EventSink {
 public:
  EventSink() {
    if (::pipe2(wake_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2";
    thread_ = std::thread([this] { serve(); });
    env_.set("ZVK_TEST_ENGINE_EVENTS", std::to_string(listener_.port()));
  }
  ~EventSink() {
    char byte = 0;
    [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  std::vector<nlohmann::json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits at most `bound` until `done` holds for the events so far.
  bool wait_until(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                  std::chrono::milliseconds bound = kHangBound) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, bound, [&] { return done(events_); });
  }
  // The n-th event (from 0) of kind `event`, waiting for it.
  std::optional<nlohmann::json> wait_event(const std::string& event, std::size_t n = 0,
                                           std::chrono::milliseconds bound = kHangBound) const {
    std::optional<nlohmann::json> found;
    wait_until(
        [&](const auto& all) {
          std::size_t seen = 0;
          for (const auto& e : all) {
            if (e.value("event", "") == event && seen++ == n) {
              found = e;
              return true;
            }
          }
          return false;
        },
        bound);
    return found;
  }
  std::vector<nlohmann::json> of_kind(const std::string& event) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events())
      if (e.value("event", "") == event) out.push_back(e);
    return out;
  }
  std::chrono::steady_clock::time_point arrival(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return arrivals_.at(index);
  }

 private:
  void serve() {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
    std::vector<std::string> partial(2);
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) break;
      if (fds[1].revents & POLLIN) {
        int connection = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
          fds.push_back({connection, POLLIN, 0});
          partial.emplace_back();
        }
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          continue;
        }
        partial[i].append(buffer, static_cast<std::size_t>(n));
        for (auto lf = partial[i].find('\n'); lf != std::string::npos; lf = partial[i].find('\n')) {
          auto event = nlohmann::json::parse(partial[i].substr(0, lf), nullptr, false);
          partial[i].erase(0, lf + 1);
          std::lock_guard lock(mutex_);
          events_.push_back(std::move(event));
          arrivals_.push_back(std::chrono::steady_clock::now());
          arrived_.notify_all();
        }
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i)
      if (fds[i].fd >= 0) ::close(fds[i].fd);
  }

  test::LoopbackListener listener_;
  int wake_[2] = {-1, -1};
  ScopedEnv env_;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<nlohmann::json> events_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
};

// Waits until the engine `pid` reported reading at least `count` lines (as engine_lines_read counts
// them): the engine reports over a socket of its own, some time after the host wrote the line.
inline bool wait_engine_lines(const EventSink& sink, const nlohmann::json& pid, std::size_t count) {
  return sink.wait_until([&](const auto& all) { return engine_lines_read(all, pid).size() >= count; });
}

inline bool pid_alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

// This process's resident memory, and its peak since the last reset_peak_rss, in bytes (0 when
// /proc does not tell).
inline std::uint64_t rss_field(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}
inline std::uint64_t current_rss() {
  return rss_field("VmRSS");
}
inline std::uint64_t peak_rss() {
  return rss_field("VmHWM");
}
// Sets the peak to the resident memory of now, so that peak_rss tells what a test itself took.
inline void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
inline constexpr std::uint64_t kMiB = 1024 * 1024;
// AddressSanitizer holds freed blocks in its quarantine (256 MiB by default) before it reuses them, so
// under it a peak also counts memory the client has already given back.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::uint64_t kFreedButHeld = 256 * kMiB;
#else
inline constexpr std::uint64_t kFreedButHeld = 0;
#endif
// The parent of `pid` as the machine sees it, or 0.
inline pid_t parent_of(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// Whether `ancestor` is among the parents of `pid` (the engine may run under processes that hold
// its tree together).
inline bool descends_from(pid_t pid, pid_t ancestor) {
  for (pid_t p = parent_of(pid), hops = 0; p > 1 && hops < 16; p = parent_of(p), ++hops)
    if (p == ancestor) return true;
  return false;
}

// The lines a host prints, in place of standard error.
class PrintedLines {
 public:
  PrintedLines() : state_(std::make_shared<State>()) {}
  EngineHostOptions attach(EngineHostOptions options) const {
    options.print_line = [state = state_](const std::string& line) {
      std::lock_guard lock(state->mutex);
      state->lines.push_back(line);
      state->times.push_back(std::chrono::steady_clock::now());
      state->changed.notify_all();
    };
    return options;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
  }
  // When the line `index` (from 0) was printed.
  std::chrono::steady_clock::time_point printed_at(std::size_t index) const {
    std::lock_guard lock(state_->mutex);
    return state_->times.at(index);
  }
  bool wait_count(std::size_t count, std::chrono::milliseconds bound = kHangBound) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, bound, [&] { return state_->lines.size() >= count; });
  }
  // Waits until `done` holds for the lines printed so far.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                std::chrono::milliseconds bound = kHangBound) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, bound, [&] { return done(state_->lines); });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::vector<std::chrono::steady_clock::time_point> times;
  };
  std::shared_ptr<State> state_;
};

// Takes the host's control channel while it lives: what the host sends its supervisor comes here; the
// supervisor's own sending end is put back at the end.
class ControlTap {
 public:
  explicit ControlTap(EngineHost& host) : host_(host) {
    auto [sender, receiver] = make_control_channel();
    receiver_.emplace(std::move(receiver));
    auto slot = EngineHostTestAccess::control_sender(host_).lock();
    saved_ = std::move(*slot.guard);
    *slot.guard = std::move(sender);
  }
  ~ControlTap() {
    auto slot = EngineHostTestAccess::control_sender(host_).lock();
    *slot.guard = std::move(saved_);
  }
  ControlTap(const ControlTap&) = delete;
  ControlTap& operator=(const ControlTap&) = delete;

  // What was sent before a marker that this call sends now.
  std::vector<EngineControl> sent_before_marker() {
    const auto marker = EngineControl::exited(kMarkerGeneration);
    send_engine_control(host_, marker);
    std::vector<EngineControl> out;
    for (;;) {
      auto got = receiver_->receive_until(std::chrono::steady_clock::now() + kHangBound);
      if (got.outcome != ControlReceiver::Outcome::Message) {
        ADD_FAILURE() << "the marker did not come through the control channel";
        return out;
      }
      if (got.message == marker) return out;
      out.push_back(got.message);
    }
  }

 private:
  static constexpr std::uint64_t kMarkerGeneration = ~std::uint64_t{0};
  EngineHost& host_;
  std::optional<ControlReceiver> receiver_;
  std::optional<ControlSender> saved_;
};

// A host for the folder, registered with its fake shell, and closed at the end of the test: none of its
// threads outlives the test, or the test fails when they do not all end within kCloseBound. Its web origin,
// unless given, and its API origin are on a refusing port of its own.
struct RunningHost {
  RunningHost(ClientFolder& folder, EngineHostOptions options = {}, std::string web_origin = "")
      : shell(folder.shell),
        web(web_origin.empty() ? refusing.origin() : std::move(web_origin)),
        api(refusing.origin() + "/api") {
    auto made = create_engine_host(folder.shell, web, api, options);
    if (!made) {
      ADD_FAILURE() << made.error().sentence();
      return;
    }
    host = *made;
    shell->register_host(host);
  }
  ~RunningHost() {
    if (!host) return;
    if (Status closed = close_engine_host(*host, kCloseBound); !closed)
      ADD_FAILURE() << closed.error().sentence();
  }
  void start() { start_engine_host(host); }
  void stop() {
    if (host) stop_desktop_engine(*shell);
  }
  bool supervisor_running() {
    std::lock_guard lock(EngineHostTestAccess::running(*host).mutex);
    return EngineHostTestAccess::running(*host).value;
  }
  // Whether the supervisor ends within kHangBound.
  bool supervisor_ends() {
    FlagWithCondition& running = EngineHostTestAccess::running(*host);
    std::unique_lock lock(running.mutex);
    return running.changed.wait_for(lock, kHangBound, [&] { return !running.value; });
  }

  ClosedLoopbackPort refusing;
  std::shared_ptr<FakeEngineShell> shell;
  const std::string web;
  const std::string api;
  std::shared_ptr<EngineHost> host;
};

}  // namespace zvk::testing

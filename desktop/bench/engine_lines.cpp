// engine_line_bench: the engine host's line round trip and line stream against a bare program
// that spawns the same Node on the same echo script over the same three pipes.
//
//   engine_line_bench [--calls N] [--lines N] [--rounds N]
//
// round trip: `calls` identity requests, each sent once the previous answer is back; the median and the
// 99th percentile of one request. stream: `lines` power lines and then one identity request, whose answer
// comes after the engine has read every line before it; lines per second.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_host.h"
#include "engine/engine_identity_request.h"
#include "engine/engine_line.h"
#include "engine/engine_messages.h"
#include "support/crypto.h"
#include "support/fd.h"
#include "support/process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::filesystem::path kEchoScript = std::filesystem::path(ZVK_BENCH_DIR) / "engine_echo.mjs";

struct Figures {
  double median_us = 0;
  double p99_us = 0;
  double lines_per_s = 0;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// The bare program: Node on the echo script, written and read directly.
class BareEcho {
 public:
  BareEcho() {
    zvk::SpawnOptions options;
    options.argv = {ZVK_NODE, kEchoScript.string()};
    options.stdin_mode = options.stdout_mode = options.stderr_mode = zvk::Stdio::Pipe;
    options.kill_with_parent = true;
    auto child = zvk::spawn(options);
    if (!child) {
      std::fprintf(stderr, "%s\n", child.error().sentence().c_str());
      std::exit(1);
    }
    child_.emplace(std::move(child).value());
  }
  ~BareEcho() {
    child_->stdin_pipe().reset();
    (void)child_->wait_for(5s);
    (void)child_->kill();
    (void)child_->wait();
  }
  void write_line(const std::string& line) { (void)zvk::write_all(child_->stdin_pipe().get(), line); }
  std::string read_line() {
    for (;;) {
      auto lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return line;
      }
      char chunk[8192];
      ssize_t n = ::read(child_->stdout_pipe().get(), chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::string request(std::uint64_t id) {
    write_line(R"({"id":"shell-)" + std::to_string(id) +
               R"(","method":"host.identity","params":{},"type":"request"})"
               "\n");
    return read_line();
  }

 private:
  std::optional<zvk::Child> child_;
  std::string buffer_;
};

Figures run_bare(int calls, int lines) {
  BareEcho echo;
  echo.request(0);  // warm
  std::vector<double> times;
  for (int i = 1; i <= calls; ++i) {
    auto start = Clock::now();
    echo.request(static_cast<std::uint64_t>(i));
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // Built per line, as the host builds each message.
  auto start = Clock::now();
  for (int i = 0; i < lines; ++i) {
    auto line = zvk::engine_line_text(zvk::make_power_message(80.0, zvk::PowerSource::Battery));
    echo.write_line(*line);
  }
  echo.request(static_cast<std::uint64_t>(calls + 1));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {percentile(times, 0.5), percentile(times, 0.99), lines / seconds};
}

class BenchShell final : public zvk::EngineShell {
 public:
  explicit BenchShell(std::filesystem::path dir) : dir_(std::move(dir)) {}
  zvk::Result<std::filesystem::path> local_data_dir() const override { return dir_ / "local"; }
  zvk::Result<std::filesystem::path> current_exe() const override { return dir_ / "bin" / "zvk-quorvel"; }
  std::shared_ptr<zvk::EngineHost> registered_engine_host() const override {
    std::lock_guard lock(mutex_);
    return host_;
  }
  zvk::Result<std::vector<zvk::shell::Cookie>> main_window_cookies(const std::string&,
                                                                   std::chrono::milliseconds) const override {
    return std::vector<zvk::shell::Cookie>{};
  }
  bool on_main_thread() const override { return false; }
  void set_host(std::shared_ptr<zvk::EngineHost> host) {
    std::lock_guard lock(mutex_);
    host_ = std::move(host);
  }

 private:
  std::filesystem::path dir_;
  mutable std::mutex mutex_;
  std::shared_ptr<zvk::EngineHost> host_;
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The client's engine host on a bundle of the echo script, in a temporary folder.
Figures run_host(int calls, int lines) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("zvk-engine-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_symlink(ZVK_NODE, dir / "bin" / "zvk-node");
  const std::string module = read_text(kEchoScript);
  const std::string digest = zvk::sha256_hex(module);
  const std::string file = "zvk-desktop-host-" + digest.substr(0, 16) + ".mjs";
  const auto engine_dir = dir / "local" / "engine";
  std::filesystem::create_directories(engine_dir / "bundles");
  std::ofstream(engine_dir / "bundles" / file, std::ios::binary) << module;
  std::ofstream(engine_dir / "bundle.json") << R"({"manifestVersion":1,"file":")" << file << R"(","sha256":")"
                                            << digest << R"(","bytes":)" << module.size() << "}";

  auto shell = std::make_shared<BenchShell>(dir);
  auto host = *zvk::create_engine_host(shell, "http://127.0.0.1:9", "http://127.0.0.1:9/api");
  shell->set_host(host);
  zvk::start_engine_host(host);
  const auto ready_by = Clock::now() + 10s;
  while (!zvk::request_engine_identity(*host).ok() && Clock::now() < ready_by)
    std::this_thread::sleep_for(5ms);

  std::vector<double> times;
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    (void)zvk::request_engine_identity(*host);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  auto start = Clock::now();
  for (int i = 0; i < lines; ++i)
    (void)zvk::send_engine_line(*host, std::nullopt,
                                zvk::make_power_message(80.0, zvk::PowerSource::Battery));
  (void)zvk::request_engine_identity(*host);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  zvk::stop_desktop_engine(*shell);
  shell->set_host(nullptr);
  std::filesystem::remove_all(dir);
  return {percentile(times, 0.5), percentile(times, 0.99), lines / seconds};
}

double median(std::vector<double> v) {
  return percentile(std::move(v), 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 5000, lines = 200000, rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--lines") == 0) lines = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  zvk::ignore_sigpipe();
  std::vector<double> bare_rt, host_rt, bare_p99, host_p99, bare_tp, host_tp, rt_ratio, tp_ratio;
  for (int r = 0; r < rounds; ++r) {
    Figures bare, host;
    // Each round a different one goes first.
    if (r % 2 == 0) {
      bare = run_bare(calls, lines);
      host = run_host(calls, lines);
    } else {
      host = run_host(calls, lines);
      bare = run_bare(calls, lines);
    }
    bare_rt.push_back(bare.median_us);
    host_rt.push_back(host.median_us);
    bare_p99.push_back(bare.p99_us);
    host_p99.push_back(host.p99_us);
    bare_tp.push_back(bare.lines_per_s);
    host_tp.push_back(host.lines_per_s);
    rt_ratio.push_back(host.median_us / bare.median_us);
    tp_ratio.push_back(host.lines_per_s / bare.lines_per_s);
    std::printf("round %d: round trip %.1f us vs bare %.1f us; stream %.0f vs bare %.0f lines/s\n", r + 1,
                host.median_us, bare.median_us, host.lines_per_s, bare.lines_per_s);
  }
  std::printf(
      "round trip median: host %.1f us (p99 %.1f), bare %.1f us (p99 %.1f): %.2fx [runs %.2f..%.2f]\n",
      median(host_rt), median(host_p99), median(bare_rt), median(bare_p99), median(rt_ratio),
      *std::min_element(rt_ratio.begin(), rt_ratio.end()),
      *std::max_element(rt_ratio.begin(), rt_ratio.end()));
  std::printf("stream: host %.0f lines/s, bare %.0f lines/s: %.2fx [runs %.2f..%.2f]\n", median(host_tp),
              median(bare_tp), median(tp_ratio), *std::min_element(tp_ratio.begin(), tp_ratio.end()),
              *std::max_element(tp_ratio.begin(), tp_ratio.end()));
  return 0;
}

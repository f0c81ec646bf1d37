// engine_line_bench: the engine host's line round trip and line stream against a bare program
// that spawns the same Node on the same echo script over the same three pipes.
//
//   engine_line_bench [--calls N] [--block N] [--lines N] [--rounds N]
//
// Both sides stay up for the whole run and take turns, so that a busy machine weighs on both alike.
// round trip: `calls` identity requests on each side, each sent once the previous answer is back, in
// alternating blocks of `block` calls; the median and the 99th percentile of one request over all
// blocks, and the range of the blocks' own median ratios. stream: in each of `rounds` alternating
// rounds, `lines` power lines and then one identity request, whose answer comes after the engine has
// read every line before it; lines per second.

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

#include "engine/engine_host_assembly.h"
#include "engine/host/engine_host.h"
#include "engine/host/engine_line.h"
#include "engine/page/engine_identity_request.h"
#include "engine/protocol/engine_messages.h"
#include "support/crypto.h"
#include "support/fd.h"
#include "support/process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::filesystem::path kEchoScript = std::filesystem::path(ZVK_BENCH_DIR) / "engine_echo.mjs";

// Takes the vector by value, so the caller's order is kept. The index is p times the count, capped
// at the last element: with 100 values, p 0.99 gives index 99 and p 0.5 gives index 50, the upper
// of the two middle values. Every caller here passes a non-empty vector.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// The bare program: Node on the echo script, written and read directly.
class BareEcho {
 public:
  // Spawns Node on the echo script with all three standard streams piped and tied to this
  // process's life; a failed spawn ends the whole bench with exit code 1.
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
    // child_ is set here or the process has exited, so every other member dereferences it without
    // a check.
    child_.emplace(std::move(child).value());
  }
  // Closing stdin gives the script end of input; it gets up to 5 s to end, then it is killed and
  // reaped whatever happened.
  ~BareEcho() {
    child_->stdin_pipe().reset();
    (void)child_->wait_for(5s);
    (void)child_->kill();
    (void)child_->wait();
  }
  // The caller supplies the trailing newline; write errors are ignored.
  void write_line(const std::string& line) { (void)zvk::write_all(child_->stdin_pipe().get(), line); }
  // Returns the next line without its newline, reading 8 KiB chunks until one holds a newline.
  // Bytes after the newline stay in buffer_ for the next call. On end of file or a read error it
  // returns an empty string.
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
  // Writes one identity request with id "shell-N" and returns the next line read as its answer,
  // without checking it.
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

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The constructor's request also waits for Node to start and answer, so that cost stays out of
// every timed call.
class BareSide {
 public:
  BareSide() { echo_.request(next_id_++); }  // warm
  double round_trip() {
    auto start = Clock::now();
    echo_.request(next_id_++);
    return micros_since(start);
  }
  // The timing includes the final request: the answer is read only after the script has read every
  // line sent before it, so the elapsed time covers them all.
  double stream(int lines) {
    auto start = Clock::now();
    // Built per line, as the host builds each message.
    for (int i = 0; i < lines; ++i) {
      auto line = zvk::engine_line_text(zvk::make_power_message(80.0, zvk::PowerSource::Battery));
      echo_.write_line(*line);
    }
    echo_.request(next_id_++);
    // For example, 200000 lines in 0.5 s gives 400000 lines/s.
    return lines / std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  BareEcho echo_;
  std::uint64_t next_id_ = 0;
};

// The smallest shell the engine host needs: paths inside the bench folder, no cookies, not the
// main thread, and no desktop services. host_ is read and set only under mutex_.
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
  zvk::Result<std::unique_ptr<zvk::EngineDesktopServices>> desktop_services() const override {
    return zvk::Error("the bench serves no requests of the engine");
  }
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
class HostSide {
 public:
  // The folder is named after this process id, and anything left there by an earlier run is
  // removed first.
  HostSide()
      : dir_(std::filesystem::temp_directory_path() / ("zvk-engine-bench-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_symlink(ZVK_NODE, dir_ / "bin" / "zvk-node");
    const std::string module = read_text(kEchoScript);
    const std::string digest = zvk::sha256_hex(module);
    // The bundle name takes the first 16 hex digits of the module's SHA-256; bundle.json names
    // that file and gives the full digest and the byte count.
    const std::string file = "zvk-desktop-host-" + digest.substr(0, 16) + ".mjs";
    const auto engine_dir = dir_ / "local" / "engine";
    std::filesystem::create_directories(engine_dir / "bundles");
    std::ofstream(engine_dir / "bundles" / file, std::ios::binary) << module;
    std::ofstream(engine_dir / "bundle.json")
        << R"({"manifestVersion":1,"file":")" << file << R"(","sha256":")" << digest << R"(","bytes":)"
        << module.size() << "}";

    shell_ = std::make_shared<BenchShell>(dir_);
    host_ = *zvk::create_engine_host(shell_, "http://127.0.0.1:9", "http://127.0.0.1:9/api");
    // The shell must hold the host before it starts, so that registered_engine_host returns it
    // from then on.
    shell_->set_host(host_);
    zvk::start_engine_host(host_);
    // Polls an identity request every 5 ms for up to 10 s; after that the bench goes on even if
    // the engine never answered.
    const auto ready_by = Clock::now() + 10s;
    while (!zvk::request_engine_identity(*host_).ok() && Clock::now() < ready_by)
      std::this_thread::sleep_for(5ms);
  }
  // Stops the engine first, then clears the shell's reference to the host, then deletes the
  // folder.
  ~HostSide() {
    zvk::stop_desktop_engine(*shell_);
    shell_->set_host(nullptr);
    std::filesystem::remove_all(dir_);
  }
  double round_trip() {
    auto start = Clock::now();
    (void)zvk::request_engine_identity(*host_);
    return micros_since(start);
  }
  // Lines are sent with no window (std::nullopt). The closing identity request marks when the
  // engine has taken them all.
  double stream(int lines) {
    auto start = Clock::now();
    for (int i = 0; i < lines; ++i)
      (void)zvk::send_engine_line(*host_, std::nullopt,
                                  zvk::make_power_message(80.0, zvk::PowerSource::Battery));
    (void)zvk::request_engine_identity(*host_);
    return lines / std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<BenchShell> shell_;
  std::shared_ptr<zvk::EngineHost> host_;
};

double median(std::vector<double> v) {
  return percentile(std::move(v), 0.5);
}

}  // namespace

// Options are read in pairs, so a last flag without a value is ignored. block is kept at 1 or
// more.
int main(int argc, char** argv) {
  int calls = 5000, block = 100, lines = 200000, rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--block") == 0) block = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--lines") == 0) lines = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  // With SIGPIPE ignored, a write to a child that has ended fails with an error instead of killing
  // the bench.
  zvk::ignore_sigpipe();
  // Both sides are up before any timing and stay up to the end.
  BareSide bare;
  HostSide host;

  std::vector<double> bare_rt, host_rt, block_ratio;
  // The last block can be shorter: with calls 5000 and block 300 there are 16 blocks of 300 and
  // one of 200.
  for (int done = 0, b = 0; done < calls; done += block, ++b) {
    const int n = std::min(block, calls - done);
    std::vector<double> bare_block, host_block;
    // Each block a different one goes first.
    for (int side = 0; side < 2; ++side) {
      // On even blocks the bare side runs first (side 0); on odd blocks the host runs first.
      const bool bare_turn = (side == 0) == (b % 2 == 0);
      for (int i = 0; i < n; ++i)
        (bare_turn ? bare_block : host_block).push_back(bare_turn ? bare.round_trip() : host.round_trip());
    }
    // Each block's ratio compares medians taken in the same stretch of time, which evens out
    // swings in machine load.
    block_ratio.push_back(median(host_block) / median(bare_block));
    bare_rt.insert(bare_rt.end(), bare_block.begin(), bare_block.end());
    host_rt.insert(host_rt.end(), host_block.begin(), host_block.end());
  }

  std::vector<double> bare_tp, host_tp, tp_ratio;
  for (int r = 0; r < rounds; ++r) {
    double b = 0, h = 0;
    // The side that goes first alternates by round, as it does for the blocks.
    if (r % 2 == 0) {
      b = bare.stream(lines);
      h = host.stream(lines);
    } else {
      h = host.stream(lines);
      b = bare.stream(lines);
    }
    bare_tp.push_back(b);
    host_tp.push_back(h);
    // Above 1 means the host streamed faster than the bare program in that round.
    tp_ratio.push_back(h / b);
    std::printf("stream round %d: %.0f vs bare %.0f lines/s\n", r + 1, h, b);
  }

  if (!block_ratio.empty()) {
    std::sort(block_ratio.begin(), block_ratio.end());
    // The overall ratio compares medians over all calls; the bracket gives the median and
    // quartiles of the per-block ratios.
    std::printf(
        "round trip median: host %.1f us (p99 %.1f), bare %.1f us (p99 %.1f): %.2fx [blocks: median %.2f, "
        "quartiles %.2f..%.2f]\n",
        median(host_rt), percentile(host_rt, 0.99), median(bare_rt), percentile(bare_rt, 0.99),
        median(host_rt) / median(bare_rt), median(block_ratio), percentile(block_ratio, 0.25),
        percentile(block_ratio, 0.75));
  }
  if (!tp_ratio.empty()) {
    std::printf("stream: host %.0f lines/s, bare %.0f lines/s: %.2fx [runs %.2f..%.2f]\n", median(host_tp),
                median(bare_tp), median(tp_ratio), *std::min_element(tp_ratio.begin(), tp_ratio.end()),
                *std::max_element(tp_ratio.begin(), tp_ratio.end()));
  }
  return 0;
}

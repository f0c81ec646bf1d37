#pragma once

// The report both web-view bench programs print: one JSON line with the sequential round trip (median and
// 99th percentile of the intervals between consecutive arrivals of sequential calls at the native handler),
// the page's measured throughput of concurrent calls, the wall-clock time of the first finished load, and
// the processor time used so far by this process and by the processes below it that are still running (the
// web and network processes). On a busy machine wall-clock figures swing; processor time much less.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zvk::bench {

class RoundTripReport {
 public:
  void record_sequential_arrival() { arrivals_.push_back(std::chrono::steady_clock::now()); }

  // `page_json` is the page's own result object ({"concurrent_calls_per_s": ...}).
  void print(long long first_load_finished_ns, const std::string& page_json) const {
    std::vector<double> intervals_us;
    for (size_t i = 1; i < arrivals_.size(); ++i) {
      intervals_us.push_back(
          std::chrono::duration<double, std::micro>(arrivals_[i] - arrivals_[i - 1]).count());
    }
    std::sort(intervals_us.begin(), intervals_us.end());
    auto at = [&](double q) {
      return intervals_us.empty() ? 0.0 : intervals_us[static_cast<size_t>(q * (intervals_us.size() - 1))];
    };
    std::printf(
        "{\"first_load_finished_ns\":%lld,\"sequential_calls\":%zu,\"median_us\":%.1f,\"p99_us\":%.1f,"
        "\"own_cpu_ms\":%.1f,\"children_cpu_ms\":%.1f,\"page\":%s}\n",
        first_load_finished_ns, arrivals_.size(), at(0.5), at(0.99), cpu_ms(getpid()), children_cpu_ms(),
        page_json.c_str());
    std::fflush(stdout);
  }

 private:
  struct Stat {
    long long ppid = -1;
    double cpu_ms = 0;
  };
  static Stat stat_of(long long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Stat out;
    auto close = text.rfind(')');
    if (close == std::string::npos) return out;
    // After the name: state ppid ... utime (14th field) stime (15th).
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long long skip = 0, utime = 0, stime = 0;
    fields >> state >> out.ppid;
    for (int i = 0; i < 9; ++i)
      fields >> skip;
    fields >> utime >> stime;
    out.cpu_ms = static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return out;
  }
  static double cpu_ms(long long pid) { return stat_of(pid).cpu_ms; }
  // Every process below this one: a sandboxed web process runs below bwrap, not as a child of ours.
  static double children_cpu_ms() {
    std::vector<std::pair<long long, Stat>> all;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    while (dirent* entry = readdir(proc)) {
      char* end = nullptr;
      long long pid = std::strtoll(entry->d_name, &end, 10);
      if (!end || *end != '\0' || pid <= 0) continue;
      all.emplace_back(pid, stat_of(pid));
    }
    closedir(proc);
    std::vector<long long> below{static_cast<long long>(getpid())};
    double total = 0;
    for (std::size_t i = 0; i < below.size(); ++i) {
      for (const auto& [pid, stat] : all) {
        if (stat.ppid != below[i]) continue;
        below.push_back(pid);
        total += stat.cpu_ms;
      }
    }
    return total;
  }

  std::vector<std::chrono::steady_clock::time_point> arrivals_;
};

}  // namespace zvk::bench

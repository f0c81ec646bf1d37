#pragma once

// The report both web-view bench programs print: one JSON line with the sequential round trip (median and
// 99th percentile of the intervals between consecutive arrivals of sequential calls at the native handler),
// the page's measured throughput of concurrent calls, and the wall-clock time of the first finished load.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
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
        "\"page\":%s}\n",
        first_load_finished_ns, arrivals_.size(), at(0.5), at(0.99), page_json.c_str());
    std::fflush(stdout);
  }

 private:
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
};

}  // namespace zvk::bench

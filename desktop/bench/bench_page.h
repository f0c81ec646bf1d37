#pragma once

// The page both web-view bench programs load: one workload, run once the page has loaded, after the
// program's own script, which defines `invoke(command, payload)` (a promise of the answer) and
// `report(text)` (hands the result to the program).

#include <string>
#include <string_view>

namespace zvk::bench {

inline constexpr std::string_view kWorkload = R"(
async function run() {
  for (let i = 0; i < sequentialCalls; ++i) await invoke('sequential', {i});
  const t1 = performance.now();
  const all = [];
  for (let i = 0; i < calls; ++i) all.push(invoke('concurrent', {i}));
  const sent_ms = performance.now() - t1;
  await Promise.all(all);
  const concurrent_ms = performance.now() - t1;
  report(JSON.stringify({concurrent_calls_per_s: calls / (concurrent_ms / 1000), concurrent_sent_ms: sent_ms}));
}
window.addEventListener('load', () => setTimeout(run, 0));
)";

inline std::string bench_page(std::string_view title, std::string_view program_script, int calls,
                              int sequential_calls) {
  std::string page = "<!doctype html><meta charset=\"utf-8\"><title>";
  page.append(title).append("</title><script>\nconst calls = ").append(std::to_string(calls));
  page.append(";\nconst sequentialCalls = ").append(std::to_string(sequential_calls)).append(";\n");
  page.append(program_script).append(kWorkload).append("</script>");
  return page;
}

}  // namespace zvk::bench

#pragma once

// Start-up marks for the start-up benchmark. With ZVK_DESKTOP_STARTUP_TRACE set to a non-empty value,
// each mark writes one line to standard error:
//   zvk-startup-trace <wall-clock ms since 1970, 3 decimals> <process id> <what>
// on the clock that the benchmark and the page's Date.now() use, so that the marks of the client, its
// web processes and the page line up. Unset, a mark costs one test of a flag.
//
// Header-only, with no dependency but the C library: the shell's module in the web processes uses it
// too.

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zvk {

inline bool startup_trace_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("ZVK_DESKTOP_STARTUP_TRACE");
    return value != nullptr && *value != '\0';
  }();
  return enabled;
}

inline void startup_mark(std::string_view what, std::string_view detail = {}) {
  if (!startup_trace_enabled()) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char line[512];
  const int length = std::snprintf(line, sizeof line, "zvk-startup-trace %lld.%03ld %d %.*s%s%.*s\n",
                                   static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000,
                                   (now.tv_nsec / 1000) % 1000, static_cast<int>(::getpid()),
                                   static_cast<int>(what.size()), what.data(), detail.empty() ? "" : " ",
                                   static_cast<int>(detail.size()), detail.empty() ? "" : detail.data());
  if (length <= 0) return;
  // One write per line, so that the lines of several threads and processes do not interleave.
  std::size_t size = static_cast<std::size_t>(length);
  if (size >= sizeof line) {
    size = sizeof line - 1;
    line[size - 1] = '\n';
  }
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, size);
}

}  // namespace zvk

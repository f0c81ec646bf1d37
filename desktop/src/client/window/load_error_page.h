#pragma once

// The page the main window shows when a load of the platform's own pages fails (the platform does not
// answer, refuses the connection): readable on the window's colours, it says what failed and loads the
// last route again, by itself after a delay that grows with each failure in a row, or at once from its
// button.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/clock.h"

namespace zvk {

inline constexpr std::string_view kLoadErrorTitle = "ZVK Quorvel cannot reach the platform";
inline constexpr std::chrono::seconds kLoadRetryLongest{60};

// The delay before the next try after `failures` failures in a row (1 for the first): 2 s, doubled for
// each further one, at most kLoadRetryLongest.
std::chrono::seconds load_retry_delay(unsigned failures);

// The failures of the main window's loads of the platform, for the delay before the next try. A failure
// within the last delay (and some slack for the load itself) of the one before counts as one more in a
// row; any later one starts again at one. Any thread.
class LoadFailures {
 public:
  // Counts a failure at `now`; gives how many there are in a row.
  unsigned count(MonotonicInstant now);

 private:
  std::mutex mutex_;
  std::optional<MonotonicInstant> last_;
  unsigned in_a_row_ = 0;
};

// The page for the failed load of `failed_url` (with the loader's `error` text), which loads `retry_url`
// after `delay`.
std::string load_error_page(std::string_view failed_url, std::string_view error, std::string_view retry_url,
                            std::chrono::seconds delay);

}  // namespace zvk

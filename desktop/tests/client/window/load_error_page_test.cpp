/*
 * Tests the load-error page helpers: load_retry_delay's backoff, LoadFailures' count of failures
 * in a row against that delay, and the HTML of load_error_page with every value escaped.
 */
#include "client/window/load_error_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zvk {
namespace {

using std::chrono::seconds;

TEST(LoadErrorPageTest, TheDelayDoublesFromTwoSecondsUpToAMinute) {
  const struct {
    unsigned failures;
    seconds want;
  } cases[] = {{0, seconds(2)},  {1, seconds(2)},  {2, seconds(4)},  {3, seconds(8)},
               {5, seconds(32)}, {6, seconds(60)}, {7, seconds(60)}, {1000, seconds(60)}};
  for (const auto& c : cases)
    EXPECT_EQ(load_retry_delay(c.failures), c.want) << c.failures;
}

// Gaps of 3, 5 and 8 s keep the row although the first two exceed the previous delays of 2 and 4
// s, so a little slack past the delay is allowed.
TEST(LoadErrorPageTest, FailuresCountInARowWhileEachComesWithinTheDelayOfTheLast) {
  LoadFailures failures;
  const MonotonicInstant start{};
  EXPECT_EQ(failures.count(start), 1u);
  EXPECT_EQ(failures.count(start + seconds(3)), 2u);
  EXPECT_EQ(failures.count(start + seconds(8)), 3u);
  EXPECT_EQ(failures.count(start + seconds(16)), 4u);
  // Far later than the last delay and its slack: a new row.
  EXPECT_EQ(failures.count(start + seconds(500)), 1u);
  // An instant before the last one counts as no row.
  EXPECT_EQ(failures.count(start + seconds(400)), 1u);
}

TEST(LoadErrorPageTest, ThePageSaysWhatFailedAndQuotesNoMarkup) {
  // The failed URL, the error and the retry URL each carry markup characters, and all of them must
  // appear escaped, the retry URL inside an attribute.
  const std::string page = load_error_page("http://127.0.0.1:1/a?<b>&c=\"d\"", "Connection refused <x>",
                                           "http://127.0.0.1:1/trade?x='1'", seconds(4));
  EXPECT_NE(page.find("<title>ZVK Quorvel cannot reach the platform</title>"), std::string::npos);
  EXPECT_NE(page.find("Loading <code>http://127.0.0.1:1/a?&lt;b&gt;&amp;c=&quot;d&quot;</code> failed: "
                      "Connection refused &lt;x&gt;"),
            std::string::npos);
  EXPECT_NE(page.find("data-url=\"http://127.0.0.1:1/trade?x=&#39;1&#39;\" data-seconds=\"4\""),
            std::string::npos);
  EXPECT_NE(page.find("background: #051312"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
}

}  // namespace
}  // namespace zvk

/*
 * Builds the error page the main window shows after a failed load, and tracks how many loads
 * failed in a row. LoadFailures::count decides whether a failure continues the run using the same
 * delays that load_retry_delay gives. That delay is written into the page, whose script counts it
 * down and then replaces the location with the retry URL. Every interpolated text is
 * markup-escaped first.
 */
#include "client/window/load_error_page.h"

#include <algorithm>

#include "support/text.h"

namespace zvk {
namespace {

// Quotes are escaped too, because the retry URL lands inside a double-quoted attribute.
std::string html_text(std::string_view text) {
  return escape_markup(text, MarkupQuotes::Escaped);
}

// The window's own colours (its background is #051312); the text stands out clearly from it.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><meta name="color-scheme" content="dark">
<style>
html, body { margin: 0; height: 100%; background: #051312; color: #e6f2f1; }
body { display: flex; align-items: center; justify-content: center; font: 16px/1.5 sans-serif; }
main { max-width: 40em; padding: 2em; }
h1 { font-size: 1.4em; margin: 0 0 .6em; }
code { color: #9fe0d8; word-break: break-all; }
button { margin-top: 1em; padding: .5em 1.4em; font: inherit; color: #051312; background: #9fe0d8;
         border: 0; border-radius: 4px; cursor: pointer; }
</style>
)";

}  // namespace

std::chrono::seconds load_retry_delay(unsigned failures) {
  // Zero failures is treated like one, and the shift stops at 6, whose 128 s is cut to the cap.
  // For example, 1 gives 2 s, 2 gives 4 s, 5 gives 32 s, and 6 or more give 60 s.
  const unsigned doublings = std::min(failures == 0 ? 0u : failures - 1, 6u);
  return std::min(std::chrono::seconds(2LL << doublings), kLoadRetryLongest);
}

unsigned LoadFailures::count(MonotonicInstant now) {
  constexpr std::chrono::seconds kSlack{15};
  std::lock_guard lock(mutex_);
  // A failure continues the run only if it is not earlier than the last one and comes within that
  // run's delay plus 15 s. For example, after 3 in a row the delay was 8 s, so a failure 20 s
  // later makes 4, while one 24 s later restarts at 1.
  const bool in_a_row = last_ && now >= *last_ && now - *last_ <= load_retry_delay(in_a_row_) + kSlack;
  in_a_row_ = in_a_row ? in_a_row_ + 1 : 1;
  last_ = now;
  return in_a_row_;
}

std::string load_error_page(std::string_view failed_url, std::string_view error, std::string_view retry_url,
                            std::chrono::seconds delay) {
  std::string page(kHead);
  page += "<title>" + html_text(kLoadErrorTitle) + "</title></head><body><main>\n";
  page += "<h1>" + html_text(kLoadErrorTitle) + "</h1>\n";
  page += "<p>Loading <code>" + html_text(failed_url) + "</code> failed: " + html_text(error) + "</p>\n";
  // The URL and delay travel as data attributes, so the script reads them as text rather than
  // having them spliced into its code.
  page += "<p id=\"next\" data-url=\"" + html_text(retry_url) + "\" data-seconds=\"" +
          std::to_string(delay.count()) + "\"></p>\n";
  page += "<button id=\"retry\" type=\"button\">Try again now</button>\n";
  // location.replace keeps the error page out of the session history, so going back does not
  // return to it.
  page += R"(<script>
(() => {
  const next = document.getElementById('next');
  const url = next.dataset.url;
  let left = Number(next.dataset.seconds);
  const retry = () => location.replace(url);
  const show = () => { next.textContent = 'Trying again in ' + left + (left === 1 ? ' second.' : ' seconds.'); };
  document.getElementById('retry').addEventListener('click', retry);
  show();
  const timer = setInterval(() => {
    left -= 1;
    if (left > 0) return show();
    clearInterval(timer);
    retry();
  }, 1000);
})();
</script>
</main></body></html>
)";
  return page;
}

}  // namespace zvk

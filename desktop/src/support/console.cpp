/*
 * Thin wrappers over the POSIX write calls for standard output and standard error. write_console
 * loops until the text is gone, retrying an interrupted call and stopping silently on any other
 * failure. write_stderr_line first tries a single gather write of the line and its line feed, then
 * finishes a short write piece by piece.
 */
#include "support/console.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace zvk {
namespace {

// Each pass drops the bytes already written, so a short write resumes where it stopped.
void write_console(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    // A return of zero is treated like an error, so the loop cannot spin on a descriptor that
    // takes nothing.
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void write_stdout(std::string_view text) {
  write_console(STDOUT_FILENO, text);
}

void write_stderr(std::string_view text) {
  write_console(STDERR_FILENO, text);
}

void write_stderr_line(std::string_view line) {
  char line_feed = '\n';
  // iovec wants a non-const pointer; writev only reads it, so casting away const is harmless here.
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&line_feed, 1}};
  auto written = ::writev(STDERR_FILENO, parts, 2);
  while (written < 0 && errno == EINTR)
    written = ::writev(STDERR_FILENO, parts, 2);
  if (written <= 0) return;
  // A short write: the rest after it, as write_stderr would.
  const auto done = static_cast<std::size_t>(written);
  // Only the full line plus its feed can exceed line.size(). For a 10-byte line, 11 means done, 4
  // resends bytes 4 to 9 and the feed, and 10 sends just the feed.
  if (done > line.size()) return;
  write_console(STDERR_FILENO, line.substr(done));
  write_console(STDERR_FILENO, std::string_view(&line_feed, 1));
}

}  // namespace zvk

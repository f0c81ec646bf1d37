#include "support/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace zvk {
namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void write_stdout(std::string_view text) {
  write_all(STDOUT_FILENO, text);
}

void write_stderr(std::string_view text) {
  write_all(STDERR_FILENO, text);
}

}  // namespace zvk

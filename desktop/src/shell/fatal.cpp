#include "shell/fatal.h"

#include <unistd.h>

#include <stdexcept>

namespace zvk::shell {

void report_fatal(std::string_view text) {
  std::string line = "ZVK Quorvel: fatal error: ";
  line.append(text).push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

void report_fatal(const Error& error) {
  report_fatal(std::string_view(error.sentence()));
}

std::string describe_exception(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

}  // namespace zvk::shell

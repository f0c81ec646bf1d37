/*
 * Writes fatal reports to standard error as one prefixed line, and turns an escaped exception into
 * text.
 */
#include "shell/fatal.h"

#include <stdexcept>

#include "support/console.h"

namespace zvk::shell {

void report_fatal(std::string_view text) {
  std::string line = "ZVK Quorvel: fatal error: ";
  line.append(text).push_back('\n');
  write_stderr(line);
}

void report_fatal(const Error& error) {
  report_fatal(std::string_view(error.sentence()));
}

std::string describe_exception(std::exception_ptr error) {
  try {
    // A null pointer throws nothing and falls through to "unknown error".
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

}  // namespace zvk::shell

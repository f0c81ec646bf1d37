#pragma once

// The shell's fatal errors. A fatal error ends the thread or task that met it: the failing state lookup,
// a panic escaping a detached task or a thread of the shell. The report goes to standard error as one
// line; the shell never swallows it silently.

#include <exception>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zvk::shell {

// Writes "ZVK Quorvel: fatal error: " + text + "\n" to standard error (one write).
void report_fatal(std::string_view text);
void report_fatal(const Error& error);

// The text of an exception that escaped a task or thread ("unknown error" for a non-std exception).
std::string describe_exception(std::exception_ptr error);

}  // namespace zvk::shell

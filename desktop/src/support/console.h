#pragma once

// The process's own lines on standard output and standard error, written straight to the descriptors
// (no stdio buffer, so nothing is lost at an _Exit and nothing is allocated on the way), for the phases
// before and after the shell runs and for the crash supervisor.

#include <string_view>

namespace zvk {

// The exit code of every start-up that cannot go on (a client library, context or shell that cannot be
// made, a failed set-up): one line on standard error says why.
inline constexpr int kFatalStartExitCode = 101;

// Writes all of `text` (again after an interrupted or short write); gives up silently when the descriptor
// refuses it, as there is nowhere else to say so.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);
// `line` and a line feed, in one write where the descriptor takes it whole, so that the lines of several
// threads do not interleave.
void write_stderr_line(std::string_view line);

}  // namespace zvk

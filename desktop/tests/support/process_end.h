#pragma once

// The end of a process that the test watches but need not have started (an engine, a supervisor).

#include <poll.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>

#include "support/process.h"

namespace zvk::testing {

// Waits at most `bound` for the process `pid` (not necessarily a child) to end; true once it has.
inline bool wait_pid_gone(pid_t pid, std::chrono::milliseconds bound) {
  const Fd fd = open_pidfd(pid);
  if (!fd) return errno == ESRCH;
  pollfd p{fd.get(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(bound.count())) == 1;
}

}  // namespace zvk::testing

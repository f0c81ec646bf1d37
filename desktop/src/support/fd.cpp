/*
 * Owns file descriptors and reads or writes them whole. Both loops retry EINTR and report any
 * other error through describe_errno.
 */
#include "support/fd.h"

#include <unistd.h>

#include <cerrno>

#include "support/system_error.h"

namespace zvk {

void Fd::reset(int fd) {
  // Resetting to the number already held keeps it open, and a negative number just clears the
  // slot.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(describe_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

Result<std::string> read_all(int fd) {
  std::string out;
  char buf[16384];
  // Reads in 16 KiB chunks and appends them until read returns zero at end of stream. An error
  // drops whatever was read so far.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(describe_errno(errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace zvk

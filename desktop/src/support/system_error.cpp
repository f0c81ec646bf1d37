/*
 * Turns an errno value into a short lowercase English phrase that does not depend on the process
 * locale, for use as the cause in an error sentence. Each listed constant has its own fixed
 * phrase.
 */
#include "support/system_error.h"

#include <cerrno>

namespace zvk {

std::string describe_errno(int err) {
  switch (err) {
    case ENOENT:
      return "no such file or directory";
    case EACCES:
      return "permission denied";
    case EPERM:
      return "operation not permitted";
    case EEXIST:
      return "file exists";
    case ENOTDIR:
      return "not a directory";
    case EISDIR:
      return "is a directory";
    case ENOTEMPTY:
      return "directory not empty";
    case ENOSPC:
      return "no space left on device";
    case EDQUOT:
      return "disk quota exceeded";
    case EROFS:
      return "read-only file system";
    case EIO:
      return "input/output error";
    case ENAMETOOLONG:
      return "file name too long";
    case ELOOP:
      return "too many levels of symbolic links";
    case EMFILE:
      return "too many open files";
    case ENFILE:
      return "too many open files in system";
    case EBADF:
      return "bad file descriptor";
    case EINVAL:
      return "invalid argument";
    case ENOMEM:
      return "out of memory";
    case EAGAIN:
      return "resource temporarily unavailable";
    case EINTR:
      return "interrupted system call";
    case ENOEXEC:
      return "exec format error";
    case E2BIG:
      return "argument list too long";
    case ETXTBSY:
      return "text file busy";
    case ESRCH:
      return "no such process";
    case ECHILD:
      return "no child processes";
    case EPIPE:
      return "broken pipe";
    case EXDEV:
      return "invalid cross-device link";
    case EBUSY:
      return "device or resource busy";
    case ENOSYS:
      return "function not implemented";
    case ECONNREFUSED:
      return "connection refused";
    case ETIMEDOUT:
      return "timed out";
    // An unlisted value keeps its number, so -1 gives "system error -1".
    default:
      return "system error " + std::to_string(err);
  }
}

}  // namespace zvk

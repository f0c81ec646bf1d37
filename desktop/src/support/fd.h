#pragma once

// One owner per file descriptor: Fd closes what it holds when it goes away. Move-only.

#include <string>
#include <string_view>
#include <utility>

#include "support/result.h"

namespace zvk {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes what is held (errors of close are not reported: the descriptor is gone either way).
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes every byte, retrying short writes and interruptions.
Status write_all(int fd, std::string_view bytes);
// Reads until the end of the stream.
Result<std::string> read_all(int fd);

}  // namespace zvk

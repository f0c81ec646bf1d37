#pragma once

// The listening half of the tests' stand-in servers: a TCP socket on 127.0.0.1 with a port of the
// system's choosing, and the accept loop's step, which looks for a stop between short polls so that a
// server's thread ends within one poll of being told to stop. A server that waits on its own stop (a
// pipe) polls fd() beside it instead.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zvk::test {

class LoopbackListener {
 public:
  static constexpr int kPollMilliseconds = 20;

  explicit LoopbackListener(int backlog = 16) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, backlog) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "the test server could not listen on 127.0.0.1";
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  int fd() const { return fd_; }
  std::string origin(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }

  // The next connection (close-on-exec; the caller closes it), or none once `stopping` says so.
  std::optional<int> accept_until(const std::function<bool()>& stopping) {
    while (!stopping()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, kPollMilliseconds) <= 0) continue;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn >= 0) return conn;
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace zvk::test

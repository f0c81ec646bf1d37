#pragma once

// An HTTPS/1.1 server on 127.0.0.1 that answers each connection on a thread of its own, so that many
// clients can be held at once, and can drip an answer: the first bytes at once, then one byte every
// 500 ms, as a hostile or broken server on a slow line would. A drip ends when the client hangs up, the
// server stops, or after the hang bound. Stopped (every thread joined) by its destructor.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tls_test_server.h"

namespace zvk::test {

struct DripAnswer {
  std::string bytes;
  // How many of `bytes` go at once; the rest is dripped. All of them: a plain answer.
  std::size_t at_once = std::string::npos;
};

class DripServer {
 public:
  using Handler = std::function<DripAnswer(const TlsRequest&)>;
  static constexpr std::chrono::milliseconds kDripPause{500};
  static constexpr std::chrono::seconds kHangBound{60};

  DripServer(const std::filesystem::path& cert_dir, Handler handler)
      : handler_(std::move(handler)), tls_(cert_dir), listener_(64) {
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~DripServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    acceptor_.join();
    for (std::thread& t : connections_)
      t.join();
  }
  DripServer(const DripServer&) = delete;
  DripServer& operator=(const DripServer&) = delete;

  std::string origin() const { return listener_.origin("https"); }
  std::vector<TlsRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits (at most `bound`) until `n` answers are dripping at once.
  bool await_dripping(int n, std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, bound, [&] { return dripping_ >= n; });
  }

 private:
  void accept_loop() {
    block_pipe_signal_of_this_thread();
    const auto stopping = [this] {
      std::lock_guard lock(mutex_);
      return stopping_;
    };
    while (const auto accepted = listener_.accept_until(stopping)) {
      const int conn = *accepted;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, conn] { serve(conn); });
    }
  }

  // Sends `bytes`; false when the client went.
  static bool send_all(SSL* ssl, std::string_view bytes) {
    while (!bytes.empty()) {
      const int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve(int conn) {
    block_pipe_signal_of_this_thread();
    timeval tv{5, 0};
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(tls_.get());
    SSL_set_fd(ssl, conn);
    TlsRequest request;
    if (SSL_accept(ssl) == 1 && read_tls_request_head(ssl, request.head)) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const DripAnswer answer = handler_(request);
      const std::string_view all(answer.bytes);
      const std::size_t at_once = std::min(answer.at_once, all.size());
      if (send_all(ssl, all.substr(0, at_once)) && at_once < all.size()) drip(ssl, conn, all.substr(at_once));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(conn);
  }

  void drip(SSL* ssl, int conn, std::string_view rest) {
    {
      std::lock_guard lock(mutex_);
      ++dripping_;
    }
    wake_.notify_all();
    const auto until = std::chrono::steady_clock::now() + kHangBound;
    while (!rest.empty() && std::chrono::steady_clock::now() < until) {
      if (!send_all(ssl, rest.substr(0, 1))) break;
      rest.remove_prefix(1);
      // A client that hung up shows as a readable end of stream.
      pollfd p{conn, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) break;
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, kDripPause, [this] { return stopping_; })) break;
    }
    {
      std::lock_guard lock(mutex_);
      --dripping_;
    }
    wake_.notify_all();
  }

  Handler handler_;
  TestTlsContext tls_;
  LoopbackListener listener_;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  int dripping_ = 0;
  std::vector<std::thread> connections_;
  std::vector<TlsRequest> requests_;
};

// A 200 answer whose head goes at once and whose body of `body_bytes` drips.
inline DripAnswer dripping_answer(std::size_t body_bytes, const std::string& type) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                     "\r\nContent-Length: " + std::to_string(body_bytes) + "\r\nConnection: close\r\n\r\n";
  const std::size_t at_once = head.size();
  return DripAnswer{head + std::string(body_bytes, 'x'), at_once};
}

}  // namespace zvk::test

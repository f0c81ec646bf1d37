#pragma once

// An HTTPS/1.1 server on 127.0.0.1 for the update tests: a self-signed certificate for 127.0.0.1 made by
// the openssl tool, one thread, one connection at a time, each answered by a handler that sees the raw
// request and gives the raw response bytes. Every request's head is recorded. Stopped by its destructor.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/loopback_listener.h"
#include "../support/test_certificate.h"
#include "support/process.h"

namespace zvk::test {

// The server's side of the test certificate in `cert_dir` (cert.pem and key.pem).
class TestTlsContext {
 public:
  explicit TestTlsContext(const std::filesystem::path& cert_dir) : ctx_(SSL_CTX_new(TLS_server_method())) {
    if (SSL_CTX_use_certificate_chain_file(ctx_, (cert_dir / "cert.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, (cert_dir / "key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
      ADD_FAILURE() << "the test certificate could not be loaded";
    }
  }
  ~TestTlsContext() { SSL_CTX_free(ctx_); }
  TestTlsContext(const TestTlsContext&) = delete;
  TestTlsContext& operator=(const TestTlsContext&) = delete;
  SSL_CTX* get() const { return ctx_; }

 private:
  SSL_CTX* ctx_;
};

// A client that stops reading (a body cut at its cap) or hangs up must fail the calling thread's writes,
// not end the test program: the signal of a write to a closed connection goes to the writing thread.
inline void block_pipe_signal_of_this_thread() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

struct TlsRequest {
  std::string head;
  std::string target() const {
    std::size_t a = head.find(' ');
    std::size_t b = head.find(' ', a + 1);
    return head.substr(a + 1, b - a - 1);
  }
  bool has_header_line(const std::string& line) const {
    return head.find("\r\n" + line + "\r\n") != std::string::npos || head.ends_with("\r\n" + line);
  }
};

// The request's head, up to the blank line; false when the client went or the read timed out first.
inline bool read_tls_request_head(SSL* ssl, std::string& head) {
  std::string data;
  char buf[4096];
  while (data.find("\r\n\r\n") == std::string::npos) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  head = data.substr(0, data.find("\r\n\r\n"));
  return true;
}

class TlsTestServer {
 public:
  using Handler = std::function<std::string(const TlsRequest&)>;

  TlsTestServer(const std::filesystem::path& cert_dir, Handler handler)
      : handler_(std::move(handler)), tls_(cert_dir) {
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsTestServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  int port() const { return listener_.port(); }
  std::string origin() const { return listener_.origin("https"); }
  std::vector<TlsRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // For a handler that stalls: returns when the test releases it or the server stops, at most `bound`.
  void stall(std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, bound, [this] { return stopping_ || released_; });
  }
  void release_stall() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    wake_.notify_all();
  }

 private:
  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  void serve() {
    block_pipe_signal_of_this_thread();
    while (const auto accepted = listener_.accept_until([this] { return stopping(); })) {
      const int conn = *accepted;
      timeval tv{5, 0};
      ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(tls_.get());
      SSL_set_fd(ssl, conn);
      if (SSL_accept(ssl) == 1) {
        TlsRequest request;
        if (read_tls_request_head(ssl, request.head)) {
          {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
          }
          const std::string response = handler_(request);
          std::size_t sent = 0;
          while (sent < response.size()) {
            int n = SSL_write(ssl, response.data() + sent, static_cast<int>(response.size() - sent));
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
          }
          SSL_shutdown(ssl);
        }
      }
      SSL_free(ssl);
      ::close(conn);
    }
  }

  Handler handler_;
  TestTlsContext tls_;
  LoopbackListener listener_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool released_ = false;
  std::vector<TlsRequest> requests_;
};

// A whole response with a body.
inline std::string http_response(int status, const std::string& reason, const std::string& body,
                                 const std::string& type = "application/json") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace zvk::test

#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for tests: one thread, one connection at a time, each answered by
// a handler that sees the raw request and gives the raw response bytes. Stopped by its destructor.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "loopback_listener.h"

namespace zvk::test {

struct RawRequest {
  std::string head;  // request line and headers, up to the blank line
  std::string body;  // by Content-Length
  std::string target() const {
    std::size_t a = head.find(' ');
    std::size_t b = head.find(' ', a + 1);
    return head.substr(a + 1, b - a - 1);
  }
};

class TestHttpServer {
 public:
  // The handler gives the whole response; an empty string closes the connection without answering.
  using Handler = std::function<std::string(const RawRequest&)>;

  explicit TestHttpServer(Handler handler) : handler_(std::move(handler)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~TestHttpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return listener_.port(); }
  std::string url(const std::string& path = "/") const { return listener_.origin("http") + path; }
  // For handlers that must hold a connection open: returns when the server stops.
  void wait_until_stopped() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stopping_; });
  }
  int requests() const { return requests_.load(); }

 private:
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  void serve() {
    while (const auto accepted = listener_.accept_until([this] { return stopping(); })) {
      const int conn = *accepted;
      RawRequest request;
      if (read_request(conn, request)) {
        ++requests_;
        std::string response = handler_(request);
        std::string_view rest(response);
        while (!rest.empty()) {
          ssize_t n = ::send(conn, rest.data(), rest.size(), MSG_NOSIGNAL);
          if (n <= 0) break;
          rest.remove_prefix(static_cast<std::size_t>(n));
        }
      }
      ::close(conn);
    }
  }

  bool read_request(int conn, RawRequest& request) {
    std::string data;
    char buf[65536];
    std::size_t head_end = std::string::npos;
    std::size_t want = 0;
    for (;;) {
      if (head_end != std::string::npos && data.size() >= head_end + 4 + want) break;
      pollfd p{conn, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<std::size_t>(n));
      if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
        std::string head = data.substr(0, head_end);
        std::string lower = head;
        for (auto& c : lower)
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t at = lower.find("\r\ncontent-length:");
        if (at != std::string::npos) want = std::stoul(head.substr(at + 17));
      }
    }
    request.head = data.substr(0, head_end);
    request.body = data.substr(head_end + 4, want);
    return true;
  }

  Handler handler_;
  LoopbackListener listener_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<int> requests_{0};
};

}  // namespace zvk::test

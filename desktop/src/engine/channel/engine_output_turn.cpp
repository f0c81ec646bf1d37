#include "engine/channel/engine_output_turn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "support/text.h"

namespace zvk {
namespace {

constexpr std::size_t kReadBuffer = 8192;

int poll_timeout(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
}

}  // namespace

EngineOutputTurn::EngineOutputTurn(Fd output, EngineOutputHandlers handlers)
    : handlers_(std::move(handlers)),
      output_(std::move(output)),
      wait_set_(::epoll_create1(EPOLL_CLOEXEC)),
      ended_event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  const int flags = ::fcntl(output_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(output_.get(), F_SETFL, flags | O_NONBLOCK) < 0 || !ended_event_) {
    wait_set_.reset();
    return;
  }
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  epoll_event ended{};
  ended.events = EPOLLIN;
  if (wait_set_ && (::epoll_ctl(wait_set_.get(), EPOLL_CTL_ADD, output_.get(), &event) != 0 ||
                    ::epoll_ctl(wait_set_.get(), EPOLL_CTL_ADD, ended_event_.get(), &ended) != 0))
    wait_set_.reset();
}

bool EngineOutputTurn::watch_output(bool armed) {
  epoll_event event{};
  event.events = armed ? (EPOLLIN | EPOLLONESHOT) : 0;
  return ::epoll_ctl(wait_set_.get(), EPOLL_CTL_MOD, output_.get(), &event) == 0;
}

void EngineOutputTurn::end_for_reader() {
  ended_ = true;
  // The counter stays readable from here on; the reader thread only needs to see ended_ once.
  const std::uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(ended_event_.get(), &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

EngineOutputTurn::Read EngineOutputTurn::read_available(std::chrono::steady_clock::time_point deadline) {
  char buffer[kReadBuffer];
  bool stop = false;
  auto too_long = [&] {
    handlers_.report(std::string(kEngineLineTooLongLine));
    pending_.clear();
    pending_.shrink_to_fit();
    return Read::Ended;
  };
  auto take = [&](std::string_view line) {
    // A line that is not UTF-8 ends the reading as the end of the stream would.
    if (!is_valid_utf8(line)) {
      stop = true;
      return;
    }
    handlers_.line(line, stop);
  };
  for (;;) {
    ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::Drained;
    if (n <= 0) {
      if (n == 0 && !pending_.empty()) take(pending_);
      pending_.clear();
      return Read::Ended;
    }
    std::size_t scanned = pending_.size();
    pending_.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t lf = pending_.find('\n', scanned); lf != std::string::npos && !stop;
         lf = pending_.find('\n', start)) {
      std::string_view line(pending_.data() + start, lf - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() > kEngineLineMax) return too_long();
      take(line);
      start = lf + 1;
    }
    if (stop) return Read::Ended;
    pending_.erase(0, start);
    // The line so far is too long, unless all but a carriage return that may yet end it fits.
    if (pending_.size() > kEngineLineMax && (pending_.size() > kEngineLineMax + 1 || pending_.back() != '\r'))
      return too_long();
    // A short read took what there was; a wait tells when there is more.
    if (static_cast<std::size_t>(n) < sizeof buffer) return Read::Drained;
    if (std::chrono::steady_clock::now() >= deadline) return Read::Drained;
  }
}

void EngineOutputTurn::run_reader() {
  for (;;) {
    if (wait_set_) {
      epoll_event event{};
      if (::epoll_wait(wait_set_.get(), &event, 1, -1) < 0 && errno != EINTR) {
        std::lock_guard lock(mutex_);
        // Without its wait the reader thread cannot tell when to read: the output is cut off.
        ended_ = true;
        break;
      }
    } else {
      pollfd wait{output_.get(), POLLIN, 0};
      if (::poll(&wait, 1, -1) < 0 && errno != EINTR) break;
    }
    {
      std::lock_guard lock(mutex_);
      if (ended_) break;
      // A requester reads; it puts the output back into the wait when it is done.
      if (held_) continue;
      reader_reading_ = true;
    }
    const Read read = read_available(std::chrono::steady_clock::time_point::max());
    std::lock_guard lock(mutex_);
    reader_reading_ = false;
    if (read == Read::Ended) ended_ = true;
    if (ended_) break;
    if (wait_set_ && !watch_output(true)) {
      ended_ = true;
      break;
    }
  }
  {
    // No requester takes the output once ended_ is set. One that took it before (the reader thread's
    // wait failed under it) gives it back before it is closed.
    std::unique_lock lock(mutex_);
    while (held_) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
    }
  }
  output_.reset();
  handlers_.ended();
}

void EngineOutputTurn::read_for(ReplySlot& reply, std::chrono::steady_clock::time_point deadline) {
  if (!wait_set_) return;
  {
    std::lock_guard lock(mutex_);
    if (held_ || reader_reading_ || ended_) return;
    // Out of the wait, the output leaves the reader thread asleep while the engine answers.
    if (!watch_output(false)) return;
    held_ = true;
  }
  Read read = Read::Drained;
  while (!reply.has_outcome()) {
    read = read_available(deadline);
    if (read == Read::Ended || reply.has_outcome()) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    pollfd wait{output_.get(), POLLIN, 0};
    const int ready = ::poll(&wait, 1, poll_timeout(deadline));
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0) break;  // the deadline passed
  }
  std::lock_guard lock(mutex_);
  held_ = false;
  if (read == Read::Ended || !watch_output(true)) {
    end_for_reader();
    return;
  }
  // Back in the wait, the output wakes the reader thread at once when the engine wrote more meanwhile.
}

}  // namespace zvk

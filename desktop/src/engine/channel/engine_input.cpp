#include "engine/channel/engine_input.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "support/process.h"
#include "support/system_error.h"

namespace zvk {
namespace {

// A write to an engine that has gone fails with EPIPE and raises SIGPIPE. The client ignores SIGPIPE
// from the start of main, but a process that did not (a test, a benchmark) would end: the signal is
// held back from this thread for the write, and one that the write raised is taken before the mask is
// put back.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;
  ~SigpipeHeld() {
    if (!already_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool already_pending_ = false;
};

}  // namespace

EngineInput::EngineInput(Fd pipe) : pipe_(std::move(pipe)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EngineInput::Written EngineInput::write_line(std::string_view line, Clock::time_point deadline) {
  {
    std::unique_lock lock(mutex_);
    turn_.wait_until(lock, deadline, [&] { return !busy_ || closing_; });
    if (closing_) return {std::string(kEngineInputClosed), false};
    if (broken_) return {std::string(kEngineInputTorn), false};
    if (busy_) return {std::string(kEngineInputTimedOut), false};
    busy_ = true;
  }
  Written written = write_in_turn(line, deadline, Writer::Line);
  std::lock_guard lock(mutex_);
  busy_ = false;
  if (written.torn) broken_ = true;
  // A close that could not wait for this turn left the pipe to its last writer.
  if (close_gave_up_) pipe_.reset();
  turn_.notify_all();
  return written;
}

bool EngineInput::close(std::optional<std::string_view> line, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (closing_) return false;
  closing_ = true;
  close_deadline_ = deadline;
  if (wake_) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto woke = ::write(wake_.get(), &one, sizeof one);
  }
  turn_.notify_all();
  // The writer in turn wakes at once and gives its turn back, or finishes the line it began; without an
  // eventfd, at its own deadline.
  turn_.wait_until(lock, deadline, [&] { return !busy_; });
  if (busy_) {
    close_gave_up_ = true;  // that writer closes the pipe when its turn ends
    return false;
  }
  bool went_in = false;
  if (line && !broken_ && pipe_) {
    busy_ = true;
    lock.unlock();
    went_in = !write_in_turn(*line, deadline, Writer::Stop).failure;
    lock.lock();
    busy_ = false;
  }
  pipe_.reset();
  turn_.notify_all();
  return went_in;
}

EngineInput::Written EngineInput::write_in_turn(std::string_view line, Clock::time_point deadline,
                                                Writer writer) {
  // Four system calls per line, for nothing once the process ignores the signal.
  std::optional<SigpipeHeld> held;
  if (!sigpipe_ignored()) held.emplace();
  std::size_t done = 0;
  auto failed = [&](std::string cause) { return Written{std::move(cause), done > 0}; };
  // The stop's own line waits on the pipe alone: the wake-up is already readable for it. A writer that took
  // its turn just before the stop began has not begun its line either, so it gives the line up at once.
  bool watch_wake = false;
  if (writer == Writer::Line) {
    std::lock_guard lock(mutex_);
    if (closing_) return failed(std::string(kEngineInputClosed));
    watch_wake = wake_.valid();
  }
  const int fd = pipe_.get();
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return failed("the engine's input accepted nothing");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return failed(describe_errno(errno));
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return failed(std::string(kEngineInputTimedOut));
    pollfd p[2] = {{fd, POLLOUT, 0}, {wake_.get(), POLLIN, 0}};
    int r = ::poll(p, watch_wake ? 2 : 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    if (r < 0 && errno != EINTR) return failed(describe_errno(errno));
    if (watch_wake && (p[1].revents & POLLIN) != 0) {
      if (done == 0) return failed(std::string(kEngineInputClosed));
      // Begun: the rest goes in within the stop's deadline, ahead of the stop's own line.
      watch_wake = false;
      std::lock_guard lock(mutex_);
      deadline = close_deadline_;
    }
  }
  return {};
}

}  // namespace zvk

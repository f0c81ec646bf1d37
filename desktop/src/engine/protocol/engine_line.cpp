#include "engine/protocol/engine_line.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "engine/protocol/engine_messages.h"
#include "support/process.h"
#include "support/system_error.h"

namespace zvk {
namespace {

constexpr std::string_view kUnreachable = "Unable to reach the desktop engine";
constexpr std::string_view kTimedOut = "timed out: the desktop engine is not reading its input";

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

struct Written {
  std::size_t bytes = 0;
  std::optional<std::string> failure;  // the cause, none when every byte went in
};

// Writes to a non-blocking descriptor until every byte is in or the deadline passes.
Written write_before(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  // Four system calls per line, for nothing once the process ignores the signal.
  std::optional<SigpipeHeld> held;
  if (!sigpipe_ignored()) held.emplace();
  Written out;
  while (out.bytes < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + out.bytes, bytes.size() - out.bytes);
    if (n > 0) {
      out.bytes += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      out.failure = "the engine's input accepted nothing";
      return out;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      out.failure = describe_errno(errno);
      return out;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out.failure = std::string(kTimedOut);
      return out;
    }
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    if (r < 0 && errno != EINTR) {
      out.failure = describe_errno(errno);
      return out;
    }
  }
  return out;
}

}  // namespace

Status send_engine_line(EngineHost& host, std::optional<std::uint64_t> generation,
                        const nlohmann::json& message) {
  std::shared_ptr<EngineOutputTurn> output;
  return send_engine_line(host, generation, message, output);
}

Status send_engine_line(EngineHost& host, std::optional<std::uint64_t> generation,
                        const nlohmann::json& message, std::shared_ptr<EngineOutputTurn>& output) {
  auto locked = host.process_slot.lock();
  if (locked.poisoned) return Error(std::string(kEngineStateUnavailable));
  std::optional<EngineProcess>& slot = *locked.guard;
  if (!slot || (generation && *generation != slot->generation))
    return Error("The desktop engine is not running");
  if (slot->input_broken) return Error::caused(kUnreachable, "the engine's input was cut off inside a line");

  auto line = engine_line_text(message);
  if (!line) return Error::caused(kUnreachable, line.error());

  const auto deadline = std::chrono::steady_clock::now() + host.options.write_deadline;
  Written written = write_before(slot->stdin.get(), *line, deadline);
  if (!written.failure) {
    output = slot->output;
    return ok_status();
  }
  if (written.bytes > 0) {
    slot->input_broken = true;
    (void)slot->child.kill();
  }
  return Error::caused(kUnreachable, *written.failure);
}

}  // namespace zvk

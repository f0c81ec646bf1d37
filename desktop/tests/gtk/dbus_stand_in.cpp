#include "dbus_stand_in.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "real_window_harness.h"

namespace zvk::gtk_test {
namespace {

// Debian's python3 has the GObject bindings; another python3 on PATH may not.
constexpr const char* kPython = "/usr/bin/python3";
// A stand-in ends by itself after this even if its test never stops it.
constexpr const char* kMaxSeconds = "170";
// This is how long the destructor waits after closing the child's input before killing it.
constexpr std::chrono::milliseconds kStopBound{5000};

}  // namespace

DbusStandIn::DbusStandIn(std::string mode, std::vector<std::string> options) : mode_(std::move(mode)) {
  SpawnOptions spawn_options;
  spawn_options.argv = {kPython, std::string(ZVK_TEST_FIXTURES) + "/dbus_stand_ins.py", mode_};
  spawn_options.argv.insert(spawn_options.argv.end(), options.begin(), options.end());
  spawn_options.argv.insert(spawn_options.argv.end(), {"--max-seconds", kMaxSeconds});
  spawn_options.stdin_mode = Stdio::Pipe;
  spawn_options.stdout_mode = Stdio::Pipe;
  spawn_options.stderr_mode = Stdio::Inherit;
  auto child = spawn(spawn_options);
  if (!child) {
    failure_ = child.error().sentence();
    return;
  }
  child_.emplace(std::move(*child));
  const int fd = child_->stdout_pipe().get();
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Events that come before the first "ready" or "error" are kept, untaken, for later calls to
  // next.
  auto first = next([](const nlohmann::json& e) {
    return e.value("event", "") == "ready" || e.value("event", "") == "error";
  });
  if (!first) {
    failure_ = mode_ + " did not get ready";
  } else if ((*first)["event"] == "ready") {
    ready_ = true;
  } else {
    failure_ = first->value("message", std::string("failed"));
  }
}

DbusStandIn::~DbusStandIn() {
  if (!child_) return;
  child_->stdin_pipe() = Fd();  // the end of its input: it stops
  auto ended = child_->wait_for(kStopBound);
  // The child is killed when the wait failed or the child had not ended within the bound.
  if (!ended || !*ended) {
    (void)child_->kill();
    (void)child_->wait();
  }
}

void DbusStandIn::read_available() {
  if (!child_ || !child_->stdout_pipe()) return;
  char buffer[4096];
  for (;;) {
    // Reading continues until nothing is left. Any error other than EINTR, including EAGAIN on an
    // empty pipe, ends the loop.
    const ssize_t n = ::read(child_->stdout_pipe().get(), buffer, sizeof buffer);
    if (n > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The emptied pipe makes later calls return at once at the check above.
    if (n == 0) child_->stdout_pipe() = Fd();  // the stand-in has ended
    break;
  }
  // Only complete lines become events. A partial line waits in pending_ for the rest.
  for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
    // The parse raises no exception. A line that is not JSON is dropped.
    auto event = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
    pending_.erase(0, end + 1);
    if (event.is_discarded()) continue;
    events_.push_back(std::move(event));
    // taken_ grows with events_, so the same index marks the same event.
    taken_.push_back(false);
  }
}

std::optional<nlohmann::json> DbusStandIn::next(const std::function<bool(const nlohmann::json&)>& want,
                                                std::chrono::milliseconds timeout) {
  std::optional<nlohmann::json> found;
  pump_until(
      [&] {
        if (found) return true;  // asked once more when the wait ends
        read_available();
        // The scan starts at the front, so the earliest untaken match is the one returned.
        for (std::size_t i = 0; i < events_.size(); ++i) {
          if (taken_[i] || !want(events_[i])) continue;
          taken_[i] = true;
          found = events_[i];
          return true;
        }
        return false;
      },
      timeout);
  return found;
}

// Taken events are included, and the caller gets a copy.
std::vector<nlohmann::json> DbusStandIn::events() {
  read_available();
  return events_;
}

void DbusStandIn::send(const nlohmann::json& command) {
  // With no child, or its input already closed, the command is dropped silently.
  if (!child_ || !child_->stdin_pipe()) return;
  const std::string line = command.dump() + "\n";
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(child_->stdin_pipe().get(), line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write error or a zero write abandons the rest of the line, possibly after part of it was
    // written.
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace zvk::gtk_test

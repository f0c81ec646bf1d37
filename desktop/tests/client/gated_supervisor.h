#pragma once

// A stand-in supervisor that the test paces, at the application's executable path: once started it says
// "up" on a FIFO, confirms (writes its ready file) only after the test lets it, and after a second let
// reports the intent file it was given on another FIFO and ends. Every wait of the test on it is bounded;
// at the end the test lets it run to its end and waits for that.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "headless_app.h"
#include "support/fd.h"

namespace zvk::testing {

class GatedSupervisor {
 public:
  explicit GatedSupervisor(const HeadlessApp& h) {
    for (const char* name : {"started", "gate", "seen"})
      EXPECT_EQ(::mkfifo((fifos_ / name).c_str(), 0600), 0) << name;
    // Read ends that do not block: the stand-in's writes open at once, and a missing word times out.
    started_ = Fd(::open((fifos_ / "started").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    seen_ = Fd(::open((fifos_ / "seen").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // Held open for reading and writing, so that the stand-in's reads find a writer and letting it go
    // never blocks the test.
    gate_ = Fd(::open((fifos_ / "gate").c_str(), O_RDWR | O_CLOEXEC));
    HeadlessApp::write(h.executable_path(), "#!/bin/sh\necho up > '" + (fifos_ / "started").string() +
                                                "'\nread x < '" + (fifos_ / "gate").string() +
                                                "'\nprintf 'ready\\n' > \"$6\"\nread x < '" +
                                                (fifos_ / "gate").string() + "'\ncat \"$3\" > '" +
                                                (fifos_ / "seen").string() + "'\n");
    std::filesystem::permissions(h.executable_path(), std::filesystem::perms::owner_all);
  }
  GatedSupervisor(const GatedSupervisor&) = delete;
  GatedSupervisor& operator=(const GatedSupervisor&) = delete;
  ~GatedSupervisor() {
    // Whatever step it waits at, it runs to its end: one let for each step it may still wait at.
    while (lets_ < 2)
      let_go();
    // Its FIFOs stay open until it has closed the last one (at once when it already has, or ended
    // before it got there).
    (void)read_within(seen_, std::chrono::seconds(10));
  }

  // Until it has started, at most `bound`.
  bool await_started(std::chrono::milliseconds bound) { return read_within(started_, bound).has_value(); }
  // Lets it confirm, then lets it report its intent.
  void let_go() {
    ++lets_;
    EXPECT_EQ(::write(gate_.get(), "\n", 1), 1);
  }
  // The intent file's text as it read it, at most `bound` from now.
  std::optional<std::string> await_seen(std::chrono::milliseconds bound) { return read_within(seen_, bound); }

 private:
  static std::optional<std::string> read_within(const Fd& fd, std::chrono::milliseconds bound) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[256];
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return text;  // the writer has closed: the whole text is in
      if (errno != EAGAIN) return std::nullopt;
    }
  }

  test::TestDir folder_;
  std::filesystem::path fifos_ = folder_.path();
  Fd started_, seen_, gate_;
  int lets_ = 0;
};

// Until the slot holds a handle, at most `bound`: the arming stores it on a thread of its own. The slot's
// lock comes held, so that the watch cannot take the handle away before the test has looked at it.
inline std::optional<CrashSupervisorSlot::Guard> await_supervisor_handle(CrashSupervisorSlot& slot,
                                                                         std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    {
      auto locked = slot.lock();
      if (!locked.poisoned && locked.guard->has_value()) return std::move(locked.guard);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace zvk::testing

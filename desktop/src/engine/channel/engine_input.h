#pragma once

// The input of one engine process: the pipe that carries the client's lines into it, written by one
// writer at a time. Writers come from many threads (the supervisor, the session relay, the engine's
// request threads, the page's commands on the blocking pool), and each brings a deadline of its own:
// it waits for its turn and writes within that one deadline, so a writer behind one that is stuck on
// an engine that does not read gives up when its own time is up, not after the time of every writer
// before it. The stop never queues behind them: `close` wakes every writer at once and ends the turns
// of those that have not begun their line; a line already begun is finished within the stop's own
// deadline, since a line cut off inside would leave the engine's input broken and the stop's last line
// unreadable. Then `close` writes its last line and closes the pipe.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/fd.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kEngineInputTimedOut =
    "timed out: the desktop engine is not reading its input";
inline constexpr std::string_view kEngineInputTorn = "the engine's input was cut off inside a line";
inline constexpr std::string_view kEngineInputClosed = "the desktop engine is being stopped";

class EngineInput {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes the writing end of the engine's input, non-blocking. Without an eventfd to wake writers
  // the construction still succeeds; `close` then waits for a writer's own deadline.
  explicit EngineInput(Fd pipe);
  EngineInput(const EngineInput&) = delete;
  EngineInput& operator=(const EngineInput&) = delete;

  struct Written {
    std::optional<std::string> failure;  // the cause, none when the whole line went in
    bool torn = false;                   // some bytes went in, not all: the input is broken for good
  };

  // Writes `line` whole before `deadline`, waiting for the writer before it at most until then.
  Written write_line(std::string_view line, Clock::time_point deadline);

  // The stop's last line: ends at once the turns of the writers whose lines have not begun, lets the
  // one whose line has begun finish it before `deadline`, then writes `line` when it goes in whole
  // before `deadline`, and closes the input, which is the end of the engine's input either way. Later
  // writes fail with "the desktop engine is being stopped". True when the line went in whole.
  bool close(std::optional<std::string_view> line, Clock::time_point deadline);

 private:
  // Writes while the deadline lasts. Holds the turn. When `close` is called, gives the line up if none
  // of it went in yet, and otherwise finishes it within the close's deadline instead of its own.
  // Line: a writer of write_line, which gives up a line not begun when the stop begins. Stop: the
  // stop's own last line.
  enum class Writer { Line, Stop };
  Written write_in_turn(std::string_view line, Clock::time_point deadline, Writer writer);

  Fd pipe_;
  Fd wake_;  // an eventfd, readable once the input is closing

  std::mutex mutex_;
  std::condition_variable turn_;
  bool busy_ = false;                   // guarded by mutex_: a writer holds the turn
  bool closing_ = false;                // guarded by mutex_
  Clock::time_point close_deadline_{};  // guarded by mutex_: set with closing_
  bool close_gave_up_ = false;          // guarded by mutex_: the writer in turn, not close, closes the pipe
  bool broken_ = false;                 // guarded by mutex_
};

}  // namespace zvk

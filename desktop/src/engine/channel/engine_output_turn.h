#pragma once

// The output of one engine process, read by one thread at a time: its output reader thread, or a
// thread that waits for the reply to its own request. Such a requester reads the output itself while it
// waits, handling every line as the reader thread would, in order, and the reader thread stands aside
// meanwhile; so a reply reaches its requester without one more thread to wake on the way.
//
// The reader thread waits for output on an epoll set that holds the output once (EPOLLONESHOT). A
// requester takes the output out of the set while it reads and puts it back when it is done: the reader
// thread sleeps through the request, and wakes at once for whatever the requester left in the pipe.
// A requester that meets the end of the output wakes the reader thread through a second entry of the
// set, since a live engine may leave nothing in the pipe to wake it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/protocol/reply_slot.h"
#include "support/fd.h"

namespace zvk {

// The longest line the engine may write to its output, far beyond any real message. A longer one is
// a fault of the engine, as a line that is not UTF-8 is: the output is read no further, so the engine
// is restarted, and nothing beyond this is ever held of one line.
inline constexpr std::size_t kEngineLineMax = 16 * 1024 * 1024;
inline constexpr std::string_view kEngineLineTooLongLine =
    "ZVK Quorvel desktop engine wrote an output line longer than 16 MiB; its output is no longer read.";

// What the reading does with what it reads, called on the thread that reads at the time.
struct EngineOutputHandlers {
  // One whole line, without its line end, valid UTF-8. Sets `stop` when the reading has to end.
  std::function<void(std::string_view line, bool& stop)> line;
  // A line of the client about the output (an overlong line), without its line feed.
  std::function<void(std::string line)> report;
  // Once, on the reader thread, after the output ended and was closed.
  std::function<void()> ended;
};

class EngineOutputTurn {
 public:
  // Takes the reading end of the engine's output (made non-blocking here).
  EngineOutputTurn(Fd output, EngineOutputHandlers handlers);
  EngineOutputTurn(const EngineOutputTurn&) = delete;
  EngineOutputTurn& operator=(const EngineOutputTurn&) = delete;

  // The body of the output reader thread: reads while no requester does, until the output ends; then
  // closes it and calls the `ended` handler.
  void run_reader();

  // While `reply` has no outcome and `deadline` has not passed, reads the output on the calling thread,
  // when nobody else reads it: then it returns once the reply is in, the output ends, or the deadline
  // passes. Returns at once when another thread reads.
  void read_for(ReplySlot& reply, std::chrono::steady_clock::time_point deadline);

 private:
  enum class Read { Drained, Ended };
  // Reads what the output holds now and handles every whole line; called by the one reading thread.
  // Returns Drained with data left once `deadline` has passed, so an engine that never stops writing
  // cannot hold a requester.
  Read read_available(std::chrono::steady_clock::time_point deadline);
  // Puts the output into the reader thread's wait (`armed`), or takes it out. Called under `mutex_`.
  bool watch_output(bool armed);
  // Sets `ended_` and wakes the reader thread to see it. Called under `mutex_` by a requester.
  void end_for_reader();

  const EngineOutputHandlers handlers_;
  Fd output_;
  Fd wait_set_;     // the reader thread's epoll set; without one, the reader thread alone reads
  Fd ended_event_;  // an eventfd in `wait_set_`, written once a requester saw the end

  std::mutex mutex_;
  bool held_ = false;            // a requester reads
  bool reader_reading_ = false;  // the reader thread reads
  bool ended_ = false;           // the output ended, failed, or was cut off

  // Touched only by the thread that reads.
  std::string pending_;  // bytes after the last line feed, at most kEngineLineMax
};

}  // namespace zvk

/*
 * Queues busy replies for one engine process and writes them from a single writer thread. post
 * runs on the reader thread. Under the state's mutex it either queues the id and adds its counted
 * bytes, or marks a drop, and it starts a writer only when none runs. write_waiting takes ids
 * oldest first and sends each one with the mutex released. `writing` is set by post and cleared
 * only by the writer, when it finds the queue empty under the mutex, so a state never has two
 * writers.
 */
#include "engine/host/engine_output_busy.h"

#include <utility>

#include "engine/host/engine_console.h"
#include "engine/host/engine_host.h"
#include "engine/host/engine_line.h"
#include "engine/host/engine_request_reply.h"
#include "engine/protocol/engine_messages.h"

namespace zvk {
namespace {

// A waiting reply counts for its id, its sentence and the frame around them.
std::size_t waiting_bytes(const std::string& id) {
  // For example, an id "17" counts 2, plus the sentence's length, plus 64.
  return id.size() + kEngineRequestsBusyText.size() + 64;
}

}  // namespace

EngineBusyReplies::EngineBusyReplies(std::uint64_t generation)
    : state_(std::make_shared<State>(generation)) {}

bool EngineBusyReplies::post(const std::shared_ptr<EngineHost>& host, std::string id) {
  const std::size_t size = waiting_bytes(id);
  bool start = false;
  bool first_dropped = false;
  {
    std::lock_guard lock(state_->mutex);
    // The check is written as a subtraction so it cannot overflow. This holds because `bytes` only
    // grows when the new total stays within the maximum.
    if (size > kEngineBusyRepliesWaitingMax - state_->bytes) {
      first_dropped = !state_->dropped;
      state_->dropped = true;
    } else {
      state_->bytes += size;
      state_->waiting.push_back(std::move(id));
      start = !state_->writing;
      state_->writing = true;
    }
  }
  if (first_dropped) print_engine_host_line(*host, std::string(kEngineBusyRepliesDroppedLine));
  if (!start) return true;
  // The thread holds the state itself, so the queue outlives this object.
  if (spawn_host_thread(*host, [state = state_, host] { write_waiting(state, *host); })) return true;
  std::lock_guard lock(state_->mutex);
  // With `writing` cleared, a later post tries to start a writer again; the replies queued so far
  // are lost.
  state_->writing = false;
  state_->waiting.clear();
  state_->bytes = 0;
  return false;
}

void EngineBusyReplies::write_waiting(const std::shared_ptr<State>& state, EngineHost& host) {
  for (;;) {
    std::string id;
    {
      std::lock_guard lock(state->mutex);
      if (state->waiting.empty()) {
        state->writing = false;
        return;
      }
      id = std::move(state->waiting.front());
      state->waiting.pop_front();
      // This subtracts the same count that post added, since waiting_bytes depends only on the id.
      state->bytes -= waiting_bytes(id);
    }
    // As every reply: dropped when the process has gone or the write fails.
    (void)send_engine_line(host, state->generation, make_reply_failure_message(id, kEngineRequestsBusyText));
  }
}

}  // namespace zvk
